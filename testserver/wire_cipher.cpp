// Whole-message encryption of a session (see wire_cipher.h), over the client core's own cipher
// routines, so that both ends are the very same code and keys.
#include "wire_cipher.h"

#include <cstring>

#include "voccore/ccdes.h"
#include "voccore/cckeys.h"

namespace crvtestsrv {

// After one start() at most two of the three pointers are set, depending on the mode; the rest
// reach these calls as null.
WireCipher::~WireCipher() {
  DES_DestroyContext(incoming_);
  DES_DestroyContext(outgoing_);
  ByteSwap_DestroyContext(substitution_);
}

bool WireCipher::start(const Negotiated& agreed, BUFMGR_Manager* buffers) {
  mode_ = agreed.encryptionMode;
  buffers_ = buffers;
  const CCENC_Keys& keys = CCENC_DefaultKeys;
  switch (mode_) {
    case 0:
      return true;
    case 1:
    case 2: {
      const uint32_t type = mode_ == 1 ? DES_TYPE_SINGLE : DES_TYPE_TRIPLE3;
      const uint8_t* key = mode_ == 1 ? keys.desKey : keys.tripleDesKey;
      // Both contexts begin with the same key and IV but must stay separate: with a shared one, a
      // reply sent would shift the chaining value the next request is decrypted with.
      return DES_CreateContext(type, DES_MODE_CBC, DES_PADDING_BLOCK, key, agreed.sessionValue, &incoming_, nullptr) == 0 &&
             DES_CreateContext(type, DES_MODE_CBC, DES_PADDING_BLOCK, key, agreed.sessionValue, &outgoing_, nullptr) == 0;
    }
    case 3:
      return ByteSwap_CreateContext(agreed.sessionValue, &keys.generator, &substitution_, nullptr) == 0;
    default:
      return false;
  }
}

// Works on a copy in a session buffer and writes back only on success, so a failure leaves data as
// it was.
bool WireCipher::run(std::vector<uint8_t>& data, bool encrypt) {
  if (mode_ == 0) return true;
  // Keeps the sum below from wrapping: the largest size let through, 0xFFFFFFF0, plus 8 gives
  // 0xFFFFFFF8, which still fits 32 bits.
  if (data.size() > 0xFFFFFFF0u) return false;
  BUFMGR_Buf* buffer = nullptr;
  // Room for the padding a DES encryption adds.
  const uint32_t size = static_cast<uint32_t>(data.size()) + 8;
  if (BUFMGR_Buf_Alloc(buffers_, &buffer, size, nullptr) != 0) return false;
  buffer->payloadOffset = 0;
  buffer->payloadLength = static_cast<uint32_t>(data.size());
  if (!data.empty()) std::memcpy(buffer->data, data.data(), data.size());
  // Stays 1, a failure, if no branch below handles the mode.
  int rc = 1;
  if (mode_ == 1 || mode_ == 2)
    rc = encrypt ? DES_EncryptData(outgoing_, buffer, buffer, nullptr) : DES_DecryptData(incoming_, buffer, buffer, nullptr);
  else if (mode_ == 3)
    rc = encrypt ? ByteSwap_EncryptData(substitution_, buffer, buffer, nullptr)
                 : ByteSwap_DecryptData(substitution_, buffer, buffer, nullptr);
  // Offset and length are read back from the buffer because padding changes the length.
  if (rc == 0) data.assign(buffer->data + buffer->payloadOffset, buffer->data + buffer->payloadOffset + buffer->payloadLength);
  BUFMGR_Buf_Free(buffer, nullptr);
  return rc == 0;
}

// When this returns false, plain still holds the undecrypted input.
bool WireCipher::open(const uint8_t* data, size_t size, std::vector<uint8_t>& plain) {
  plain.assign(data, data + size);
  return run(plain, false);
}

bool WireCipher::seal(std::vector<uint8_t>& data) { return run(data, true); }

}  // namespace crvtestsrv
