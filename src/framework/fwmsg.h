/*
** fwmsg: the connection layer's message ids and its string table, registered with the first
** environment.
*/
#ifndef FRAMEWORK_FWMSG_H
#define FRAMEWORK_FWMSG_H

#include <cstdint>

enum : uint16_t {
  FW_MSG_INVALID_CONNECT_ATTRIBUTE = 6015,
  FW_MSG_TRANSLATION_ERROR = 6024,       // "Error using translation DLL.  %s1."
  FW_MSG_TRANSLATION_SIZE = 6025,        // output length differs from the input length
  FW_MSG_PRODUCT_NAME = 20101,
  FW_MSG_SCHEMA_TERM = 20102,
  FW_MSG_CATALOG_TERM = 20104,
  FW_MSG_PROCEDURE_TERM = 20105,
  FW_MSG_TABLE_TERM = 20106,
};

/* SQLSTATE ids of the string table that only this layer raises. */
enum : uint16_t {
  FW_STATE_25000 = 45,
  FW_STATE_HY024 = 80,
  FW_STATE_IM009 = 112,
  FW_STATE_HY012 = 69,
  FW_STATE_HY007 = 64,
  FW_STATE_HY016 = 73,
  FW_STATE_HY021 = 78,
  FW_STATE_HY091 = 83,
};

/* Registers the table once; safe to call from any thread. */
void fwRegisterMessages();

#endif
