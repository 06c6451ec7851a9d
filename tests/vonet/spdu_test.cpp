// Session protocol data units: every kind written against hand-made golden session bodies and
// read back to its record and user data; the hostile forms a peer can send (selectors, length
// bytes, abort kinds, codes, keys) refused with the chain of records they leave.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/golden_records.h"
#include "support/strm_buffers.h"
#include "support/wire_vectors.h"
#include "vonet/spdu.h"

using crvtest::Bytes;
using crvtest::bufferWithRoom;
using crvtest::cat;
using crvtest::payloadOf;

namespace {

const Bytes& vec(const std::string& name) { return crvtest::wireVector("spdu/golden.txt", name); }

// Keeps only the records raised by the SPDU code, so a list can be shorter than stack.count(): the
// out-of-memory test sees two ids here but three records in all. The lists read cause first, then
// the context added by the callers.
std::vector<int32_t> ids(const crvtest::Stack& s) { return crvtest::recordIds(s, ERRLIB_ORIGIN_SPDU); }

// The length field keeps the size of the text while the copy stops at the size of the array, so a
// text longer than the array would claim more bytes than it holds. The cases here pass at most 16
// characters.
SPDU_Selector selector(const std::string& text) {
  SPDU_Selector s{};
  s.length = static_cast<uint8_t>(text.size());
  std::memcpy(s.bytes, text.data(), std::min(text.size(), sizeof s.bytes));
  return s;
}

// Tests get their buffers through buf() and never free them: TearDown also runs after a failed
// ASSERT, and it runs while mgr is still alive, which the buffers need because they come from it.
class SpduTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (BUFMGR_Buf* b : buffers) BUFMGR_Buf_Free(b, nullptr);
  }
  // The room is free space in front of the payload. Writers need it because they prepend; readers
  // strip from the front of the payload, so their buffers are made with a room of 0.
  BUFMGR_Buf* buf(size_t room, const Bytes& payload) {
    buffers.push_back(bufferWithRoom(mgr.get(), room, payload));
    return buffers.back();
  }
  crvtest::BufferManager mgr;
  crvtest::Stack stack;
  std::vector<BUFMGR_Buf*> buffers;
};

// The name is also the key of the golden body in the vector file, so a new case needs a vector of
// the same name. build fills the record to be written; check judges the record parsed from the
// golden bytes, not the one that was built.
struct KindCase {
  const char* name;
  std::string key;
  Bytes userData;
  std::function<int(SPDU_Params*, ERRLIB_ErrorStack*)> build;
  std::function<void(const SPDU_Params&)> check;
};

// Serves Connect and Accept, which share one getter and differ here only in the type. The ASSERT
// leaves just this helper, so a failed getter is reported but the calling test goes on.
void expectConnect(const SPDU_Params& r, uint32_t type, uint32_t fu, const std::string& calling,
                   const std::string& called, uint32_t options, uint32_t tduI, uint32_t tduR) {
  EXPECT_EQ(type, r.type);
  uint32_t gotFu = 0, gotOptions = 0, gotI = 0, gotR = 0;
  SPDU_Selector a{}, b{};
  ASSERT_EQ(0, SPDU_Param_Connect_Get(&r, &gotFu, &a, &b, &gotOptions, &gotI, &gotR, nullptr));
  EXPECT_EQ(fu, gotFu);
  EXPECT_EQ(calling, std::string(reinterpret_cast<char*>(a.bytes), a.length));
  EXPECT_EQ(called, std::string(reinterpret_cast<char*>(b.bytes), b.length));
  EXPECT_EQ(options, gotOptions);
  EXPECT_EQ(tduI, gotI);
  EXPECT_EQ(tduR, gotR);
}

std::function<void(const SPDU_Params&)> expectReason(uint32_t type, uint32_t reason) {
  // Captures by value because the lambda is stored in a KindCase and runs long after the arguments
  // of this call are gone.
  return [=](const SPDU_Params& r) {
    EXPECT_EQ(type, r.type);
    uint32_t got = 0;
    ASSERT_EQ(0, SPDU_Param_Reason_Get(&r, &got, nullptr));
    EXPECT_EQ(reason, got);
  };
}

std::function<void(const SPDU_Params&)> expectExpedited(const Bytes& bytes) {
  return [=](const SPDU_Params& r) {
    EXPECT_EQ(SPDU_TYPE_EXPEDITED, r.type);
    // Sixteen bytes are enough for the longest expedited data, since 14 bytes are already refused.
    uint8_t got[16];
    size_t n = 0;
    ASSERT_EQ(0, SPDU_Param_ExpData_Get(&r, got, sizeof got, &n, nullptr));
    EXPECT_EQ(bytes, Bytes(got, got + n));
  };
}

std::vector<KindCase> kindCases() {
  std::vector<KindCase> cases;
  const std::string c16(16, 'c'), d16(16, 'd');
  // Null selectors are the shortest form: each is sent with length 0 and must read back as an
  // empty string.
  cases.push_back({"connect_empty_selectors", "", {0xAA, 0xBB},
                   [](SPDU_Params* r, ERRLIB_ErrorStack* s) {
                     return SPDU_Param_Connect_Put(r, 0x0123, nullptr, nullptr, 0x01, 0x10000, 0x8000, s);
                   },
                   [](const SPDU_Params& r) { expectConnect(r, SPDU_TYPE_CONNECT, 0x0123, "", "", 1, 0x10000, 0x8000); }});
  // Two selectors of 16 bytes give the longest Connect: 27 bytes with empty selectors plus 2 x 16
  // makes 59.
  cases.push_back({"connect_full_selectors", "K1234567", {},
                   [=](SPDU_Params* r, ERRLIB_ErrorStack* s) {
                     // These selectors are locals that end with the builder, while the record is
                     // written only afterwards, so the case holds only if the record does not
                     // depend on them any more.
                     SPDU_Selector a = selector(c16), b = selector(d16);
                     return SPDU_Param_Connect_Put(r, 0xFFFF, &a, &b, 0, 0x7FFFFFFF, 0x7FFFFFFF, s);
                   },
                   [=](const SPDU_Params& r) {
                     expectConnect(r, SPDU_TYPE_CONNECT, 0xFFFF, c16, d16, 0, 0x7FFFFFFF, 0x7FFFFFFF);
                   }});
  cases.push_back({"accept", "", {0x01},
                   [](SPDU_Params* r, ERRLIB_ErrorStack* s) {
                     SPDU_Selector a = selector("AB");
                     return SPDU_Param_Accept_Put(r, 0x0001, &a, nullptr, 0x02, 0x1000, 0x2000, s);
                   },
                   [](const SPDU_Params& r) { expectConnect(r, SPDU_TYPE_ACCEPT, 1, "AB", "", 2, 0x1000, 0x2000); }});
  cases.push_back({"refuse_5", "", {}, [](SPDU_Params* r, ERRLIB_ErrorStack* s) { return SPDU_Param_Refuse_Put(r, 5, s); },
                   expectReason(SPDU_TYPE_REFUSE, 5)});
  cases.push_back({"user_abort_4", "", {},
                   [](SPDU_Params* r, ERRLIB_ErrorStack* s) { return SPDU_Param_UAbort_Put(r, 4, s); },
                   expectReason(SPDU_TYPE_USER_ABORT, 4)});
  cases.push_back({"provider_abort_49", "", {},
                   [](SPDU_Params* r, ERRLIB_ErrorStack* s) { return SPDU_Param_PAbort_Put(r, 49, s); },
                   expectReason(SPDU_TYPE_PROVIDER_ABORT, 49)});
  cases.push_back({"exception_data_258", "", {},
                   [](SPDU_Params* r, ERRLIB_ErrorStack* s) { return SPDU_Param_ExcData_Put(r, 258, s); },
                   expectReason(SPDU_TYPE_EXCEPTION_DATA, 258)});
  cases.push_back({"exception_report_7", "", {},
                   [](SPDU_Params* r, ERRLIB_ErrorStack* s) { return SPDU_Param_ExcRpt_Put(r, 7, s); },
                   expectReason(SPDU_TYPE_EXCEPTION_REPORT, 7)});
  cases.push_back({"expedited_cancel_42", "", {},
                   [](SPDU_Params* r, ERRLIB_ErrorStack* s) {
                     const uint8_t b[] = {1, 0, 0, 0, 42};
                     return SPDU_Param_ExpData_Put(r, b, 5, s);
                   },
                   expectExpedited({1, 0, 0, 0, 42})});
  cases.push_back({"expedited_abort_49", "K1", {},
                   [](SPDU_Params* r, ERRLIB_ErrorStack* s) {
                     const uint8_t b[] = {2, 0, 0, 0, 49};
                     return SPDU_Param_ExpData_Put(r, b, 5, s);
                   },
                   expectExpedited({2, 0, 0, 0, 49})});
  // Kinds without parameters: the record is a type and a null data pointer, so no put function is
  // involved. SPDU_TYPE_TURN_GIVE is not listed because SPDU_Param_Put refuses it, as
  // WritersNeedTheirRoom checks.
  const std::pair<const char*, uint32_t> plain[] = {
      {"data_first", SPDU_TYPE_DATA_FIRST},     {"data_middle", SPDU_TYPE_DATA_MIDDLE},
      {"data_last", SPDU_TYPE_DATA_LAST},       {"data_transfer", SPDU_TYPE_DATA_TRANSFER},
      {"data_whole", SPDU_TYPE_DATA_WHOLE},     {"finish", SPDU_TYPE_FINISH},
      {"disconnect", SPDU_TYPE_DISCONNECT},     {"not_finished", SPDU_TYPE_NOT_FINISHED},
      {"turn_request", SPDU_TYPE_TURN_REQUEST}, {"typed_data", SPDU_TYPE_TYPED_DATA}};
  for (const auto& [name, type] : plain) {
    // A structured binding cannot be captured by a lambda in C++17, hence the plain copy.
    uint32_t t = type;
    cases.push_back({name, "K1", {0xCC},
                     [t](SPDU_Params* r, ERRLIB_ErrorStack*) {
                       r->type = t;
                       r->data = nullptr;
                       return 0;
                     },
                     [t](const SPDU_Params& r) {
                       EXPECT_EQ(t, r.type);
                       EXPECT_EQ(nullptr, r.data);
                     }});
  }
  return cases;
}

TEST_F(SpduTest, EveryKindIsTheGoldenBodyAndReadsBack) {
  for (const KindCase& c : kindCases()) {
    SCOPED_TRACE(c.name);
    SPDU_Params record{};
    ASSERT_EQ(0, c.build(&record, stack));
    // 80 bytes cover the largest case: a code byte, 59 parameter bytes and a key of 1 + 8 bytes
    // make 69.
    BUFMGR_Buf* b = buf(80, c.userData);
    // The parameters go in before the key because each writer prepends: the key written last ends
    // up first in the body, which is where the reader looks for it.
    ASSERT_EQ(0, SPDU_Param_Put(b, &record, stack));
    // This key borrows the string of the case, so it must not be handed to SPDU_SessionKey_Free;
    // only the key read back below is.
    SPDU_SessionKey key{reinterpret_cast<uint8_t*>(const_cast<char*>(c.key.data())),
                        static_cast<uint32_t>(c.key.size())};
    ASSERT_EQ(0, SPDU_SessionKey_Put(b, &key, stack));
    EXPECT_EQ(vec(c.name), payloadOf(b));
    SPDU_Param_FreeDataBlock(&record, stack);

    BUFMGR_Buf* r = buf(0, vec(c.name));
    SPDU_SessionKey got{};
    // The key has to be taken off first, since SPDU_Param_Get expects the code byte at the front
    // of the payload.
    ASSERT_EQ(0, SPDU_SessionKey_Get(r, &got, stack));
    EXPECT_EQ(c.key, std::string(reinterpret_cast<char*>(got.data), got.length));
    // An empty key must come back as a null pointer, not as an allocation of no bytes.
    EXPECT_EQ(c.key.empty(), got.data == nullptr);
    SPDU_Params parsed{};
    ASSERT_EQ(0, SPDU_Param_Get(r, &parsed, stack)) << ::testing::PrintToString(ids(stack));
    c.check(parsed);
    EXPECT_EQ(c.userData, payloadOf(r)) << "the payload left is the user data";
    SPDU_Param_FreeDataBlock(&parsed, stack);
    SPDU_SessionKey_Free(&got, stack);
  }
  EXPECT_EQ(0, stack.count());
}

TEST_F(SpduTest, ConnectParametersInAnotherOrder) {
  BUFMGR_Buf* r = buf(0, vec("connect_reordered"));
  SPDU_SessionKey key{};
  ASSERT_EQ(0, SPDU_SessionKey_Get(r, &key, stack));
  SPDU_Params parsed{};
  ASSERT_EQ(0, SPDU_Param_Get(r, &parsed, stack));
  expectConnect(parsed, SPDU_TYPE_CONNECT, 0, "", "", 0, 0, 0);
  // The bytes 02 01 07 have the shape of a one-byte parameter, yet they stay in the payload: what
  // follows the last parameter is user data, whatever it looks like. All 21 bytes must be left.
  EXPECT_EQ(cat({{0x02, 0x01, 0x07}, Bytes(18, 0xAA)}), payloadOf(r));
  SPDU_Param_FreeDataBlock(&parsed, stack);
}

TEST_F(SpduTest, ConnectAndAcceptSizes) {
  struct {
    uint32_t type;
    // The sizes count the parameters without the code byte, and the header is the maximum plus 10,
    // as in 59 + 10 = 69 or 4 + 10 = 14. A refuse is identifier, length and two value bytes, so 4;
    // an abort adds a three-byte kind parameter in front, so 7; expedited data is a length byte
    // and 1 to 13 bytes, so 2 to 14.
    size_t minimum, maximum, header;
  } cases[] = {{SPDU_TYPE_CONNECT, 27, 59, 69},       {SPDU_TYPE_ACCEPT, 27, 59, 69},
               {SPDU_TYPE_REFUSE, 4, 4, 14},          {SPDU_TYPE_EXCEPTION_REPORT, 4, 4, 14},
               {SPDU_TYPE_USER_ABORT, 7, 7, 17},      {SPDU_TYPE_PROVIDER_ABORT, 7, 7, 17},
               {SPDU_TYPE_EXPEDITED, 2, 14, 24},      {SPDU_TYPE_EXCEPTION_DATA, 6, 6, 16},
               {SPDU_TYPE_DATA_WHOLE, 0, 0, 10},      {SPDU_TYPE_TYPED_DATA, 0, 0, 10}};
  for (const auto& c : cases) {
    size_t lo = 0, hi = 0, header = 0;
    ASSERT_EQ(0, SPDU_Par_GetLength(c.type, &lo, &hi, stack));
    ASSERT_EQ(0, SPDU_GetLen(c.type, &header, stack));
    EXPECT_EQ(c.minimum, lo);
    EXPECT_EQ(c.maximum, hi);
    EXPECT_EQ(c.header, header);
  }
  // The golden Connects are 27 and 59 parameter bytes long.
  EXPECT_EQ(1u + 1 + 27 + 2, vec("connect_empty_selectors").size());
  // Here that is a length byte and 8 key bytes, the code byte and 59 parameter bytes, with no user
  // data. In the line above, the 1 + 1 are the empty key and the code, and the 2 is the user data.
  EXPECT_EQ(1u + 8 + 1 + 59, vec("connect_full_selectors").size());
  // These are type numbers, not the code bytes on the wire: 13 is unassigned here although the
  // byte 0x0D opens a Connect.
  for (uint32_t unassigned : {3u, 10u, 13u, 22u}) {
    size_t n = 0;
    EXPECT_EQ(1, SPDU_GetLen(unassigned, &n, stack));
  }
}

TEST_F(SpduTest, WritersNeedTheirRoom) {
  SPDU_Params record{};
  ASSERT_EQ(0, SPDU_Param_Connect_Put(&record, 0, nullptr, nullptr, 0, 1, 1, stack));
  // This Connect has only 27 parameter bytes and would fit in 58, but it is refused all the same:
  // room is demanded for the longest form of the kind, not for the record at hand.
  BUFMGR_Buf* b = buf(58, {0xAA});
  EXPECT_EQ(1, SPDU_Param_Put(b, &record, stack));
  EXPECT_EQ((std::vector<int32_t>{2, 2, 21}), ids(stack));
  // A refused write must leave the buffer as it was, with offset and length unchanged.
  EXPECT_EQ(58u, b->payloadOffset);
  EXPECT_EQ(1u, b->payloadLength);
  SPDU_Param_FreeDataBlock(&record, stack);

  crvtest::Stack s;
  SPDU_Params turnGive{SPDU_TYPE_TURN_GIVE, nullptr};
  EXPECT_EQ(1, SPDU_Param_Put(buf(80, {}), &turnGive, s));
  EXPECT_EQ((std::vector<int32_t>{1}), ids(s));

  crvtest::Stack s2;
  // 256 is one more than the single length byte can express. The buffer has room for 300, so the
  // length alone causes record 8.
  uint8_t longKey[256] = {};
  SPDU_SessionKey tooLong{longKey, 256};
  EXPECT_EQ(1, SPDU_SessionKey_Put(buf(300, {}), &tooLong, s2));
  SPDU_SessionKey empty{nullptr, 0};
  EXPECT_EQ(1, SPDU_SessionKey_Put(buf(8, {}), &empty, s2));  // at least 9 bytes of room
  // Nine key bytes and their length byte take 10, one more than the room, so meeting the nine-byte
  // minimum is not enough for a longer key.
  SPDU_SessionKey eight{longKey, 9};
  EXPECT_EQ(1, SPDU_SessionKey_Put(buf(9, {}), &eight, s2));
  EXPECT_EQ((std::vector<int32_t>{8, 2, 2}), ids(s2));

  crvtest::Stack s3;
  SPDU_Params e{};
  // One byte above the longest expedited data of 13.
  uint8_t fourteen[14] = {};
  EXPECT_EQ(1, SPDU_Param_ExpData_Put(&e, fourteen, 14, s3));
  SPDU_Params bad{};
  SPDU_Selector seventeen{};
  seventeen.length = 17;
  EXPECT_EQ(1, SPDU_Param_Connect_Put(&bad, 0, &seventeen, nullptr, 0, 0, 0, s3));
  SPDU_Params refuse{};
  // Building the record accepts 0x10000; the range is checked only when it is written, which adds
  // the last two ids, 5 and 23.
  ASSERT_EQ(0, SPDU_Param_Refuse_Put(&refuse, 0x10000, s3));
  EXPECT_EQ(1, SPDU_Param_Put(buf(80, {}), &refuse, s3));  // does not fit its 16-bit field
  EXPECT_EQ((std::vector<int32_t>{5, 5, 5, 23}), ids(s3));
  SPDU_Param_FreeDataBlock(&refuse, s3);
}

struct RxCase {
  const char* what;
  Bytes body;  // behind an empty key
  std::vector<int32_t> expected;
};

TEST_F(SpduTest, ReceivedBodiesAreChecked) {
  // A Connect of 27 parameter bytes with one parameter replaced.
  auto connect = [](Bytes a, Bytes b) {
    return cat({{0x0D}, a, {0x04, 0x08, 0, 0, 0, 1, 0, 0, 0, 1, 0x03, 0x02, 0, 0}, b});
  };
  const Bytes version = {0x05, 0x01, 0x01, 0x02, 0x01, 0x00};
  const Bytes selectorsAndLength = {0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x00};
  // The last id names the kind being read, 13 for Connect and 14 for Accept, and the 9 before it
  // marks a failure inside their parameter list. A body that is too short as a whole therefore
  // lacks the 9. Bodies are padded so that only the intended check can fail: the selector running
  // past the data has exactly 27 parameter bytes, but claims 16 where 5 are left.
  const RxCase cases[] = {
      {"unknown code", {0x03}, {3, 10}},
      {"no code", {}, {2, 10}},
      {"connect too short", {0x0D, 0x05, 0x01, 0x01, 0x09, 0x00, 0x00}, {2, 13}},
      {"calling selector of 17 bytes",
       cat({connect(version, {0x07, 17}), Bytes(17, 'c'), {0x08, 0x00, 0x09, 0x00, 0x00}}), {5, 9, 13}},
      {"version of length 2", connect({0x05, 0x02, 0x01, 0x01, 0x02, 0x01}, selectorsAndLength), {5, 9, 13}},
      {"wrong TDU length", cat({{0x0D}, version, {0x04, 0x07, 0, 0, 0, 1, 0, 0, 0}, Bytes(20, 0)}), {5, 9, 13}},
      {"undefined identifier", connect({0x05, 0x01, 0x01, 0x0B, 0x01, 0x00}, selectorsAndLength), {4, 9, 13}},
      {"no user-data length within 59 bytes", cat({{0x0D}, [] {
         Bytes b;
         // Twenty well-formed parameters of 3 bytes make 60, one more than the 59 the reader may
         // look at, so the search for the user-data length must end there.
         for (int i = 0; i < 20; ++i) b.insert(b.end(), {0x05, 0x01, 0x01});
         return b;
       }()}), {2, 9, 13}},
      {"selector running past the data",
       cat({{0x0D}, version, {0x04, 0x08, 0, 0, 0, 1, 0, 0, 0, 1, 0x03, 0x02, 0, 0, 0x07, 0x10}, Bytes(5, 'c')}),
       {2, 9, 13}},
      {"accept with a bad selector", cat({{0x0E, 0x08, 0x11}, Bytes(26, 0)}), {5, 9, 14}},
      {"refuse identifier", {0x0C, 0x07, 0x02, 0x00, 0x05}, {4, 15}},
      {"refuse length", {0x0C, 0x06, 0x04, 0x00, 0x05}, {5, 15}},
      {"refuse cut short", {0x0C, 0x06, 0x02, 0x00}, {2, 15}},
      {"provider abort of kind 3", {0x19, 0x01, 0x01, 0x03, 0x06, 0x02, 0x00, 0x01}, {6, 16}},
      {"user abort of kind 5", {0x20, 0x01, 0x01, 0x05, 0x09, 0x02, 0x00, 0x01}, {6, 17}},
      {"user abort reason identifier", {0x20, 0x01, 0x01, 0x03, 0x06, 0x02, 0x00, 0x01}, {4, 17}},
      {"exception data length", {0x30, 0x06, 0x02, 0x00, 0x01}, {5, 18}},
      {"exception report cut short", {0x00, 0x06}, {2, 19}},
      {"expedited length 14", cat({{0x05, 14}, Bytes(14, 0)}), {5, 20}},
      {"expedited past the end", {0x05, 0x05, 0x01, 0x00, 0x00, 0x00}, {5, 20}},
      {"expedited without bytes", {0x05}, {2, 20}},
  };
  for (const RxCase& c : cases) {
    SCOPED_TRACE(c.what);
    crvtest::Stack s;
    // The 0x00 is the length byte of an empty key, so the body starts right at its code byte once
    // the key is read.
    BUFMGR_Buf* r = buf(0, cat({{0x00}, c.body}));
    SPDU_SessionKey key{};
    ASSERT_EQ(0, SPDU_SessionKey_Get(r, &key, s));
    // Starts zeroed because the data block is released below even though the read is expected to
    // fail.
    SPDU_Params parsed{};
    EXPECT_EQ(1, SPDU_Param_Get(r, &parsed, s));
    EXPECT_EQ(c.expected, ids(s));
    SPDU_Param_FreeDataBlock(&parsed, s);
  }
}

TEST_F(SpduTest, SessionKeyReads) {
  crvtest::Stack s;
  SPDU_SessionKey key{};
  EXPECT_EQ(1, SPDU_SessionKey_Get(buf(0, {}), &key, s));
  // The length byte promises 3 key bytes and only 2 follow.
  EXPECT_EQ(1, SPDU_SessionKey_Get(buf(0, {0x03, 'a', 'b'}), &key, s));
  EXPECT_EQ((std::vector<int32_t>{2, 2}), ids(s));
  EXPECT_EQ(nullptr, key.data);

  BUFMGR_Buf* r = buf(0, {0x00, 0xF7});
  ASSERT_EQ(0, SPDU_SessionKey_Get(r, &key, stack));
  EXPECT_EQ(nullptr, key.data);
  EXPECT_EQ(0u, key.length);
  // Only the length byte is consumed; 0xF7 stays as the start of the session data.
  EXPECT_EQ(1u, r->payloadLength);
}

TEST_F(SpduTest, ExpeditedCopyNeedsItsRoom) {
  SPDU_Params e{};
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(0, SPDU_Param_ExpData_Put(&e, bytes, 5, stack));
  uint8_t out[4];
  size_t n = 0;
  EXPECT_EQ(1, SPDU_Param_ExpData_Get(&e, out, sizeof out, &n, stack));
  // The size is reported even when the copy is refused, so a caller can learn that 5 bytes are
  // needed where it offered 4.
  EXPECT_EQ(5u, n);
  EXPECT_EQ(5, stack.last()->Id);
  SPDU_Param_FreeDataBlock(&e, stack);
}

TEST_F(SpduTest, OutOfMemory) {
  crvtest::Stack s;
  BUFMGR_Buf* r = buf(0, vec("refuse_5"));
  SPDU_SessionKey key{};
  ASSERT_EQ(0, SPDU_SessionKey_Get(r, &key, s));
  SPDU_Params parsed{};
  {
    // The failure is confined to this block so that it hits the read itself and not the buffer and
    // key set up before it.
    crvtest::FailAllocation failing(1);
    EXPECT_EQ(1, SPDU_Param_Get(r, &parsed, s));
  }
  EXPECT_EQ((std::vector<int32_t>{7, 12}), ids(s));
  EXPECT_EQ(3, s.count());  // and the memory record

  crvtest::Stack s2;
  BUFMGR_Buf* k = buf(0, {0x02, 'K', '1'});
  {
    crvtest::FailAllocation failing(1);
    EXPECT_EQ(1, SPDU_SessionKey_Get(k, &key, s2));
  }
  EXPECT_EQ((std::vector<int32_t>{7}), ids(s2));
  // The key read must not consume anything before its allocation has succeeded: the length byte
  // and both key bytes are still in the payload.
  EXPECT_EQ(3u, k->payloadLength);
}

}  // namespace
