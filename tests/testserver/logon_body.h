// Attribute-list request bodies as a client core sends them (a Logon's user, password and server
// data source among them), for the test server's dispatcher tests.
#ifndef TESTS_TESTSERVER_LOGON_BODY_H
#define TESTS_TESTSERVER_LOGON_BODY_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VOCV/voattrl.h"
#include "vobb/bufmgr.h"

namespace srvtest {

// An attribute list of texts in its wire form, as the client writes it.
inline std::vector<uint8_t> attributeListBody(BUFMGR_Manager* buffers,
                                              const std::vector<std::pair<int32_t, std::string>>& texts) {
  VORN_AttrList* list = nullptr;
  EXPECT_EQ(VORN_AttrList_Create(&list), 0);
  for (const auto& t : texts) EXPECT_NE(VORN_AttrList_AddString(&list, t.first, t.second.c_str()), nullptr);
  BUFMGR_Buf* buffer = nullptr;
  EXPECT_EQ(BUFMGR_Buf_Alloc(buffers, &buffer, 256, nullptr), 0);
  buffer->payloadLength = 0;
  STRM_Stream* stream = nullptr;
  EXPECT_EQ(STRM_Create(&stream), 0);
  STRM_AttachWriteBuffer(stream, buffer);
  STRM_SetGrowth(stream, 256);
  VOADM_AttrList_Write(stream, list, 1);
  EXPECT_EQ(STRM_GetError(stream), 0);
  BUFMGR_Buf* done = nullptr;
  STRM_DetachBuffer(stream, &done);
  std::vector<uint8_t> bytes(done->data + done->payloadOffset, done->data + done->payloadOffset + done->payloadLength);
  BUFMGR_Buf_Free(done, nullptr);
  STRM_Destroy(stream);
  VORN_AttrList_Destroy(list);
  return bytes;
}

// A Logon body: the user (3000), the password (3001) and the server data source (36).
inline std::vector<uint8_t> logonBody(BUFMGR_Manager* buffers, const char* database, const char* user = "alice",
                                      const char* password = "secret") {
  return attributeListBody(buffers, {{3000, user}, {3001, password}, {36, database}});
}

}  // namespace srvtest

#endif
