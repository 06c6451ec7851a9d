/*
** catrules: what a pattern test could not do.  matchCatalogPattern answers only true or false;
** when it cannot read the data source's identifier rules (an allocation or the driver failed,
** its diagnostic kept) it answers false and notes it here, and the shared read loop then fails
** the call instead of returning a result short of the rows that test dropped.  The note is the
** calling thread's: a catalog call runs on one thread from its entry to its end.
*/
#ifndef FRAMEWORK_CATRULES_H
#define FRAMEWORK_CATRULES_H

void catalogNoteUnreadableRules();
/* Whether a note was made since the last call; clears it. */
bool catalogTakeUnreadableRules();

#endif
