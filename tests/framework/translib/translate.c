/* A translation library for the tests.  SQLDataSourceToDriver upper-cases ASCII letters in
** place; the SQL type picks a misbehaviour: 90 reports a message, 91 changes the output length,
** 92 claims a message longer than the buffer it was given. */
#include <string.h>

int SQLDataSourceToDriver(unsigned int option, short sqlType, void* in, int inLength, void* out, int outMax,
                          int* outLength, unsigned char* message, short messageMax, short* messageLength) {
  (void)option;
  (void)outMax;
  unsigned char* p = (unsigned char*)out;
  if (in != out) memmove(out, in, (size_t)inLength);
  for (int i = 0; i < inLength; ++i)
    if (p[i] >= 'a' && p[i] <= 'z') p[i] = (unsigned char)(p[i] - 'a' + 'A');
  *outLength = inLength;
  if (sqlType == 90) {
    static const char text[] = "bad byte";
    memcpy(message, text, sizeof text);
    *messageLength = (short)(sizeof text - 1);
  } else if (sqlType == 91) {
    *outLength = inLength - 1;
  } else if (sqlType == 92) {
    memset(message, 'x', (size_t)messageMax);
    *messageLength = (short)(messageMax + 100);
  }
  return 1;
}

#ifndef FWTEST_ONLY_TO_DRIVER
int SQLDriverToDataSource(unsigned int option, short sqlType, void* in, int inLength, void* out, int outMax,
                          int* outLength, unsigned char* message, short messageMax, short* messageLength) {
  (void)option;
  (void)sqlType;
  (void)outMax;
  (void)message;
  (void)messageMax;
  (void)messageLength;
  unsigned char* p = (unsigned char*)out;
  if (in != out) memmove(out, in, (size_t)inLength);
  for (int i = 0; i < inLength; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = (unsigned char)(p[i] - 'A' + 'a');
  *outLength = inLength;
  return 1;
}
#endif
