// Whole-message encryption: published DES and triple-DES CBC vectors, padding, the chaining
// value carried from message to message, the byte substitution and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/error_stack.h"
#include "support/hex_fixture.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "voccore/cckeys.h"
#include "voccore/ccdes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture that gives each test its own error stack, context root and started buffer manager.
// Buffers made through the helper belong to the fixture, which frees them after the test, so a
// test must not free them itself. Cipher contexts are not tracked, and each test destroys the ones
// it creates.
class DesTest : public ::testing::Test {
 protected:
  // The error stack comes first because each later call reports into it, and the manager is
  // created under the root before it can start. A failed ASSERT here makes gtest skip the test
  // body, but TearDown still runs.
  void SetUp() override {
    ASSERT_EQ(ERRLIB_ErrorStack_Create(&stack_), 0);
    ASSERT_EQ(CNTXT_CreateRoot(&root_, 0, stack_), 0);
    ASSERT_EQ(BUFMGR_Create(root_, &manager_, stack_), 0);
    ASSERT_EQ(BUFMGR_Start(manager_, stack_), 0);
  }
  void TearDown() override {
    // Tear-down runs in the reverse order of SetUp. Buffers go back while their manager is still
    // running, and the error stack goes last because the calls before it still take it.
    for (BUFMGR_Buf* b : buffers_) BUFMGR_Buf_Free(b, stack_);
    BUFMGR_Stop(manager_, stack_);
    BUFMGR_Destroy(manager_, stack_);
    CNTXT_Exit(root_, 1, stack_);
    ERRLIB_ErrorStack_Destroy(stack_);
  }
  // A buffer holding the bytes after `offset` bytes of header room, with exactly that capacity.
  BUFMGR_Buf* Buffer(const Bytes& bytes, uint32_t offset = 8) {
    BUFMGR_Buf* b = nullptr;
    // The request covers only header room and payload: 16 bytes at offset 8 ask for 24, which
    // leaves no room for padding. An empty payload asks for one spare byte, so the size is not
    // zero even with offset 0.
    EXPECT_EQ(BUFMGR_Buf_Alloc(manager_, &b, uint32_t(offset + bytes.size() + (bytes.empty() ? 1 : 0)), stack_), 0);
    b->payloadOffset = offset;
    b->payloadLength = uint32_t(bytes.size());
    if (!bytes.empty()) std::memcpy(b->data + offset, bytes.data(), bytes.size());
    buffers_.push_back(b);
    return b;
  }
  static Bytes Payload(const BUFMGR_Buf* b) {
    // Reads the data pointer, offset and length anew on each call, so the result is right even
    // after an operation has grown or shortened the buffer.
    return Bytes(b->data + b->payloadOffset, b->data + b->payloadOffset + b->payloadLength);
  }
  int32_t LastId() {
    ERRLIB_Error* e = nullptr;
    // Gives -1 when there is no error to look at. The record stays on the stack, so loops clear
    // the stack after each case; otherwise an old id could satisfy the next check.
    return ERRLIB_ErrorStack_PeekLast(stack_, &e) == 0 && e != nullptr ? e->Id : -1;
  }

  ERRLIB_ErrorStack* stack_ = nullptr;
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* manager_ = nullptr;
  std::vector<BUFMGR_Buf*> buffers_;
};

const Bytes kFipsKey = crvtest::ParseHex("0123456789abcdef");
const Bytes kFipsIv = crvtest::ParseHex("1234567890abcdef");

// FIPS 81, appendix C: "Now is the time for all " in CBC mode.
TEST_F(DesTest, SingleDesMatchesTheFips81CbcVector) {
  DES_Context* c = nullptr;
  ASSERT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, kFipsKey.data(), kFipsIv.data(), &c, stack_), 0);
  const char plain[] = "Now is the time for all ";
  // Taking 24 characters leaves out the terminating zero and gives exactly three 8-byte blocks,
  // which the raw cipher call can take without padding.
  Bytes data(plain, plain + 24);
  DES_Cbc(c, data.data(), uint32_t(data.size()));
  EXPECT_EQ(data, crvtest::ParseHex("e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6"));
  // The chaining value is now the last cipher block.
  EXPECT_EQ(Bytes(DES_GetChainingValue(c), DES_GetChainingValue(c) + 8), crvtest::ParseHex("683788499a7c05f6"));
  DES_DestroyContext(c);
}

// NIST SP 800-67, the three-key example ("The qufck brown fox jump"); with a zero IV the first
// CBC block is the published ECB block, and the rest chains on from it.
TEST_F(DesTest, TripleDesMatchesTheSp80067Vector) {
  Bytes key = crvtest::ParseHex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
  Bytes iv(8, 0);
  DES_Context* c = nullptr;
  ASSERT_EQ(DES_CreateContext(DES_TYPE_TRIPLE3, 1, 1, key.data(), iv.data(), &c, stack_), 0);
  const char plain[] = "The qufck brown fox jump";
  Bytes data(plain, plain + 24);
  // Splitting the text into 8 and 16 bytes shows that the context keeps the chaining value between
  // calls. Were it reset, the second call would not give the expected blocks.
  DES_Cbc(c, data.data(), 8);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 8), crvtest::ParseHex("A826FD8CE53B855F"));
  DES_Cbc(c, data.data() + 8, 16);
  EXPECT_EQ(Bytes(data.begin() + 8, data.end()), crvtest::ParseHex("854b649a0a3903c9 70d563820afe8b35"));
  DES_DestroyContext(c);
}

TEST_F(DesTest, TwoKeyTripleDesUsesTheFirstKeyAsTheThird) {
  Bytes two = crvtest::ParseHex("0123456789ABCDEF 23456789ABCDEF01");
  Bytes three = crvtest::ParseHex("0123456789ABCDEF 23456789ABCDEF01 0123456789ABCDEF");
  Bytes iv(8, 0x5A);
  DES_Context *a = nullptr, *b = nullptr;
  ASSERT_EQ(DES_CreateContext(DES_TYPE_TRIPLE2, 1, 1, two.data(), iv.data(), &a, stack_), 0);
  ASSERT_EQ(DES_CreateContext(DES_TYPE_TRIPLE3, 1, 1, three.data(), iv.data(), &b, stack_), 0);
  // Two equal copies are needed because the cipher overwrites its input in place.
  Bytes x(16, 0x11), y(16, 0x11);
  DES_Cbc(a, x.data(), 16);
  DES_Cbc(b, y.data(), 16);
  EXPECT_EQ(x, y);
  DES_DestroyContext(a);
  DES_DestroyContext(b);
}

TEST_F(DesTest, PaddingRoundTripAndChainingAcrossTwoMessages) {
  for (uint32_t type : {uint32_t(DES_TYPE_SINGLE), uint32_t(DES_TYPE_TRIPLE3)}) {
    SCOPED_TRACE(type);
    const uint8_t* key = type == DES_TYPE_SINGLE ? CCENC_DefaultKeys.desKey : CCENC_DefaultKeys.tripleDesKey;
    Bytes iv = crvtest::ParseHex("0102030405060708");
    // Each direction has its own context, since each carries its own chaining value. Both must
    // start from the same key and IV.
    DES_Context *out = nullptr, *in = nullptr;
    ASSERT_EQ(DES_CreateContext(type, 1, 1, key, iv.data(), &out, stack_), 0);
    ASSERT_EQ(DES_CreateContext(type, 1, 1, key, iv.data(), &in, stack_), 0);
    Bytes message(16, 0x42);
    BUFMGR_Buf* first = Buffer(message);
    BUFMGR_Buf* second = Buffer(message);
    ASSERT_EQ(DES_EncryptData(out, first, first, stack_), 0);
    // 16 bytes get a whole block of padding, value 8.
    EXPECT_EQ(first->payloadLength, 24u);
    // Copied now because the next encryption overwrites the chaining value inside the context.
    Bytes ivAfterFirst(DES_GetChainingValue(out), DES_GetChainingValue(out) + 8);
    Bytes firstCipher = Payload(first);
    EXPECT_EQ(ivAfterFirst, Bytes(firstCipher.end() - 8, firstCipher.end()));
    ASSERT_EQ(DES_EncryptData(out, second, second, stack_), 0);
    // Same plain text, different cipher text: the second message starts from the first's last block.
    EXPECT_NE(Payload(first), Payload(second));
    // Messages must be decrypted in the order they were encrypted. The second one needs the
    // first's last cipher block as its chaining value, and in the other order its first block
    // would come out wrong.
    ASSERT_EQ(DES_DecryptData(in, first, first, stack_), 0);
    ASSERT_EQ(DES_DecryptData(in, second, second, stack_), 0);
    EXPECT_EQ(Payload(first), message);
    EXPECT_EQ(Payload(second), message);
    DES_DestroyContext(out);
    DES_DestroyContext(in);
  }
}

TEST_F(DesTest, PaddingIsOneToEightBytesAndGrowsTheBuffer) {
  DES_Context* c = nullptr;
  ASSERT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, kFipsKey.data(), kFipsIv.data(), &c, stack_), 0);
  for (uint32_t length : {0u, 1u, 7u, 8u, 100u}) {
    BUFMGR_Buf* b = Buffer(Bytes(length, 0xA5));
    ASSERT_EQ(DES_AddPading(c, b, stack_), 0);
    // Lengths 0, 1, 7, 8 and 100 give pads of 8, 7, 1, 8 and 4. A length that is already a
    // multiple of 8 still gets a full block, so the last byte always tells how much to remove.
    uint32_t pad = 8 - length % 8;
    EXPECT_EQ(b->payloadLength, length + pad);
    EXPECT_EQ(Payload(b).back(), pad);
  }
  DES_DestroyContext(c);
}

TEST_F(DesTest, MalformedCipherTextIsRefusedNeverUnderflows) {
  DES_Context *enc = nullptr, *dec = nullptr;
  ASSERT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, kFipsKey.data(), kFipsIv.data(), &enc, stack_), 0);
  // Lengths the cipher cannot take are refused before it runs.
  for (uint32_t length : {0u, 7u, 9u, 15u}) {
    ASSERT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, kFipsKey.data(), kFipsIv.data(), &dec, stack_), 0);
    BUFMGR_Buf* b = Buffer(Bytes(length, 1));
    EXPECT_EQ(DES_DecryptData(dec, b, b, stack_), 1) << length;
    EXPECT_EQ(LastId(), DES_ERR_CIPHER);
    EXPECT_EQ(b->payloadLength, length);
    ERRLIB_ErrorStack_Clear(stack_);
    DES_DestroyContext(dec);
  }
  // A last plain byte of 0 or above 8 is a failure, not a length.
  for (uint8_t last : {uint8_t(0), uint8_t(9), uint8_t(0xFF)}) {
    ASSERT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, kFipsKey.data(), kFipsIv.data(), &dec, stack_), 0);
    DES_Context* e = nullptr;
    ASSERT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, kFipsKey.data(), kFipsIv.data(), &e, stack_), 0);
    // The raw cipher adds no padding, so this block decrypts to exactly these bytes and the test
    // chooses the padding count. Taking 9 from the 8-byte length would wrap around to 4294967295
    // in unsigned arithmetic.
    Bytes block(8, 3);
    block[7] = last;
    DES_Cbc(e, block.data(), 8);
    BUFMGR_Buf* b = Buffer(block);
    EXPECT_EQ(DES_DecryptData(dec, b, b, stack_), 1) << int(last);
    EXPECT_EQ(LastId(), DES_ERR_PADDING);
    ERRLIB_ErrorStack_Clear(stack_);
    DES_DestroyContext(dec);
    DES_DestroyContext(e);
  }
  DES_DestroyContext(enc);
}

TEST_F(DesTest, CreationRefusals) {
  DES_Context* c = reinterpret_cast<DES_Context*>(this);
  // Each byte has odd parity, so this key can be refused only for being weak. In the next key the
  // first byte, 00, has no bits set and so breaks odd parity.
  Bytes weak = crvtest::ParseHex("0101010101010101");
  Bytes badParity = crvtest::ParseHex("0023456789ABCDEF");
  // The first two keys are acceptable, so the error must come from checking the third and must
  // carry that key's own id.
  Bytes threeWithWeakThird = crvtest::ParseHex("0123456789ABCDEF 23456789ABCDEF01 FEFEFEFEFEFEFEFE");
  struct Case {
    uint32_t type, mode, padding;
    const uint8_t* key;
    int32_t id;
  } cases[] = {
      {DES_TYPE_SINGLE, 2, 1, kFipsKey.data(), DES_ERR_MODE},
      {DES_TYPE_SINGLE, 1, 2, kFipsKey.data(), DES_ERR_PADDING},
      {4, 1, 1, kFipsKey.data(), DES_ERR_TYPE},
      {DES_TYPE_SINGLE, 1, 1, weak.data(), DES_ERR_KEY1_WEAK},
      {DES_TYPE_SINGLE, 1, 1, badParity.data(), DES_ERR_KEY1_PARITY},
      {DES_TYPE_TRIPLE3, 1, 1, threeWithWeakThird.data(), DES_ERR_KEY3_WEAK},
  };
  for (const Case& k : cases) {
    // Set to a non-null value before each case, so the null check proves that the failed call
    // cleared the output. The pointer is never followed.
    c = reinterpret_cast<DES_Context*>(this);
    EXPECT_EQ(DES_CreateContext(k.type, k.mode, k.padding, k.key, kFipsIv.data(), &c, stack_), 1);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(LastId(), k.id);
    ERRLIB_ErrorStack_Clear(stack_);
  }
}

// The built-in keys must pass OpenSSL's checked key setup, or no DES connection could start.
TEST_F(DesTest, BuiltInKeysHaveOddParityAndAreNotWeak) {
  EXPECT_EQ(DES_CheckKey(CCENC_DefaultKeys.desKey), 0);
  // The triple-DES key is three 8-byte keys in a row, checked at offsets 0, 8 and 16.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DES_CheckKey(CCENC_DefaultKeys.tripleDesKey + 8 * i), 0) << i;
  Bytes iv(8, 0);
  DES_Context* c = nullptr;
  EXPECT_EQ(DES_CreateContext(DES_TYPE_SINGLE, 1, 1, CCENC_DefaultKeys.desKey, iv.data(), &c, stack_), 0);
  DES_DestroyContext(c);
  EXPECT_EQ(DES_CreateContext(DES_TYPE_TRIPLE3, 1, 1, CCENC_DefaultKeys.tripleDesKey, iv.data(), &c, stack_), 0);
  DES_DestroyContext(c);
}

TEST_F(DesTest, SubstitutionSeedIsLittleEndianAndTheInverseUndoesIt) {
  // Read low byte first, these bytes make 0 + 1 * 256 = 256, the seed given to the table builder
  // below. Read high byte first they would make 1.
  const uint8_t seed[2] = {0x00, 0x01};
  ByteSwap_Context* c = nullptr;
  ASSERT_EQ(ByteSwap_CreateContext(seed, nullptr, &c, stack_), 0);
  ByteSwap_Context expected{};
  ASSERT_EQ(ByteSwap_BuildTables(&expected, 256, nullptr), 0);
  EXPECT_EQ(std::memcmp(c->table, expected.table, sizeof expected.table), 0);
  bool seen[256] = {};
  for (uint32_t b = 0; b < 256; ++b) {
    // This must stop the test before the entry is used as an index into the 256-element arrays.
    // With 256 entries below 256 and no repeats, the table is a permutation and can be inverted.
    ASSERT_LT(c->table[b], 256u);
    EXPECT_FALSE(seen[c->table[b]]) << "not a permutation at " << b;
    seen[c->table[b]] = true;
    EXPECT_EQ(c->inverse[c->table[b]], b);
  }
  // Using each byte value once sends the round trip through every entry of both tables.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  BUFMGR_Buf* b = Buffer(all);
  ASSERT_EQ(ByteSwap_EncryptData(c, b, b, stack_), 0);
  EXPECT_NE(Payload(b), all);
  ASSERT_EQ(ByteSwap_DecryptData(c, b, b, stack_), 0);
  EXPECT_EQ(Payload(b), all);
  ByteSwap_DestroyContext(c);
}

TEST_F(DesTest, SubstitutionFollowsTheConfiguredGenerator) {
  ByteSwap_Context a{}, b{};
  CCENC_Generator other{1103515245u, 12345u, 0x80000000u};
  // Both tables use the same seed, so a difference can come only from the generator passed in.
  ASSERT_EQ(ByteSwap_BuildTables(&a, 77, nullptr), 0);
  ASSERT_EQ(ByteSwap_BuildTables(&b, 77, &other), 0);
  EXPECT_NE(std::memcmp(a.table, b.table, sizeof a.table), 0);
}

TEST_F(DesTest, SubstitutionIntoAnotherBufferGrowsIt) {
  ByteSwap_Context* c = nullptr;
  const uint8_t seed[2] = {7, 9};
  ASSERT_EQ(ByteSwap_CreateContext(seed, nullptr, &c, stack_), 0);
  BUFMGR_Buf* source = Buffer(Bytes(40, 0x33));
  // The target asks for 6 bytes, 4 of header room and 2 of payload, while the result needs 44 at
  // that offset.
  BUFMGR_Buf* target = Buffer(Bytes(2, 0), 4);
  ASSERT_EQ(ByteSwap_EncryptData(c, source, target, stack_), 0);
  EXPECT_EQ(target->payloadLength, 40u);
  // Each byte is replaced on its own, without chaining or padding, so 40 equal bytes become 40
  // equal bytes and the length stays the same.
  EXPECT_EQ(Payload(target), Bytes(40, uint8_t(c->table[0x33])));
  ByteSwap_DestroyContext(c);
}

}  // namespace
