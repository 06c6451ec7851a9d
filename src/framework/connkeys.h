/*
** connkeys: what the connection says about the keywords of a connect string once everyone who
** reads them has read theirs.
*/
#ifndef FRAMEWORK_CONNKEYS_H
#define FRAMEWORK_CONNKEYS_H

class RtValuePairsW;

/* Posts the warning 01S00 with message 6015 naming the keyword, once for every keyword of the
** list that no look-up marked used, in the order they were written.  The list's unused cursor
** starts again from its first pair, so a second call names the same keywords again.  Nothing for
** a null list. */
void warnInvalidConnectAttributes(RtValuePairsW* list);

#endif
