/*
** ccssl: the SSL context of a connection, prepared from its properties before each connect.
** Suites (2028) and versions (2029) come from the property lists; session caching (2032)
** attaches the process's one client session cache, through which later connects to the same
** server resume their SSL session.  When the suites need a server certificate, the context gets
** a trust manager built from the [SSL] CAFile setting (a CA file or directory; the system store
** when empty), and the endpoint checks the certificate against the host name it connected to.
** Anonymous suites encrypt but do not authenticate the server.
**
** Runs under the core lock, which also guards the creation of the shared cache; the cache has
** its own lock for the connections that use it.
*/
#ifndef VOCCORE_CCSSL_H
#define VOCCORE_CCSSL_H

struct LAMBIC_VerbCall;
struct CCCNTXT_Connection;

/* Builds the connection's SSL context (replacing an earlier one); 0, or 2 after posting its
** diagnostics on the call's handle. */
int CL_SSL_Setup(LAMBIC_VerbCall* call);
/* Destroys the connection's SSL context and trust manager, if any. */
void CL_SSL_Release(CCCNTXT_Connection* connection);
/* Destroys the shared session cache (at shut-down, when no connection uses it any more). */
void CL_SSL_FreeSessionCache();

#endif
