/*
** gnsktlib: the thin layer between the TCP transport and the system's socket interface.
**
** Two levels.  The GnSkt... functions wrap exactly one system call and record only the system's
** error (origin 53: the errno, the system call's name as FromFunction, the operation's name as
** InFunction).  The GNSKT_... functions check their arguments, call a GnSkt... function or the
** system, and add a record of their own (origin 50, InFunction the operation's name).
** Every function returns 0 or 1; out arguments are left untouched on failure.
**
** Addresses are IPv4 in network byte order; ports are 16-bit in network byte order.  Names
** handed out are new copies from the memory wrappers; the caller frees them with MMFLAT_FREE.
** Name look-ups use the re-entrant resolver calls, so the functions may run on any thread.
*/
#ifndef VONET_GNSKTLIB_H
#define VONET_GNSKTLIB_H

#include <netinet/in.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"

/* A socket of the system; -1 when there is none. */
typedef int GNSKT_Socket;
constexpr GNSKT_Socket GNSKT_NO_SOCKET = -1;

/* Ids of the layer's own records (origin ERRLIB_ORIGIN_SOCKET). */
enum : int32_t {
  GNSKT_ERR_ARGUMENT = 1,      /* argument missing */
  GNSKT_ERR_CALL = 2,          /* a call failed */
  GNSKT_ERR_LOOKUP = 3,        /* look-up failed */
  GNSKT_ERR_BUFFER_SMALL = 5   /* buffer too small */
};

/* Id of the system record of a name look-up that found nothing (the resolver sets no errno). */
constexpr int32_t GNSKT_NOT_FOUND_ERRNO = ENOENT;

/* The socket library needs no start-up here: start and clean-up succeed without doing anything.
** They stay as calls so that the transport manager keeps its start/stop pairing. */
int GnSktLibStartup(uint16_t version);
int GnSktLibCleanup();

/* Wrappers of one system call. */
int GnSktBlocking(GNSKT_Socket socket, ERRLIB_ErrorStack* stack);
int GnSktNonBlocking(GNSKT_Socket socket, ERRLIB_ErrorStack* stack);
int GnSktGetHostByName(const char* hostName, uint32_t* address, ERRLIB_ErrorStack* stack);
int GnSktGetHostByAddr(uint32_t address, char** name, ERRLIB_ErrorStack* stack);
int GnSktGetServByName(const char* serviceName, const char* protocolName, uint16_t* port, ERRLIB_ErrorStack* stack);
int GnSktGetServByPort(uint32_t port, const char* protocolName, char** name, ERRLIB_ErrorStack* stack);

/* Operations with argument checks. */
int GNSKT_Blocking(GNSKT_Socket socket, ERRLIB_ErrorStack* stack);
int GNSKT_NonBlocking(GNSKT_Socket socket, ERRLIB_ErrorStack* stack);
int GNSKT_KeepAlive_Set(uint8_t flag, GNSKT_Socket socket, ERRLIB_ErrorStack* stack);
int GNSKT_TCPNoDelay_Set(uint8_t flag, GNSKT_Socket socket, ERRLIB_ErrorStack* stack);
int GNSKT_KeepAlive_Enable(GNSKT_Socket socket, ERRLIB_ErrorStack* stack);
int GNSKT_TCPNoDelay_Enable(GNSKT_Socket socket, ERRLIB_ErrorStack* stack);
int GNSKT_LocAddr_Get(GNSKT_Socket socket, sockaddr_in* address, ERRLIB_ErrorStack* stack);
int GNSKT_PeerAddr_Get(GNSKT_Socket socket, sockaddr_in* address, ERRLIB_ErrorStack* stack);
/* The socket's pending error (SO_ERROR), which reading clears. */
int GNSKT_IntError_Get(GNSKT_Socket socket, int* error, ERRLIB_ErrorStack* stack);
int GNSKT_GetServByName(const char* serviceName, const char* protocolName, uint16_t* port, ERRLIB_ErrorStack* stack);
/* The services-database name of a port; the administration code uses it to tell whether a TCP
** port is registered.  Not found: a system record (FromFunction "getservbyport"), then record 3. */
int GNSKT_ServiceName_Get(uint32_t port, const char* protocolName, char** name, ERRLIB_ErrorStack* stack);
/* Dotted text, or else a host name resolved to its first IPv4 address. */
int GNSKT_Addr_Str2In(const char* text, uint32_t* address, ERRLIB_ErrorStack* stack);
/* The host name of an address (reverse look-up), or else its dotted text, into buffer. */
int GNSKT_Addr_In2Str(uint32_t address, char* buffer, size_t size, ERRLIB_ErrorStack* stack);
/* Counterpart of the start-up on failure paths; records are notices (severity 10). */
int GNSKT_DeInit(ERRLIB_ErrorStack* stack);

#endif
