// Fuzz target for the event-tree reader.  The first input byte picks how the reply is read
// (bits 0-1: without names onto the root, with names below the root, with names below a node
// that has children and lies deep already, or into no tree at all; bit 2: make one allocation
// fail, the one the second byte counts); the rest is the reply, in a buffer of exactly its size.
// Whatever happens the tree must stay consistent and within its limits; a read that succeeded
// is written back in the same form and must read back to the same tree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../support/event_tree_check.h"
#include "VOCV/voadmin.h"
#include "fuzz_stream.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"

namespace {

using crvfuzz::ReaderOf;

int failAt = 0;
bool failOnce(size_t) { return --failAt == 0; }

// The children of node as one level of the wire form (the reader's inverse).
void writeLevel(STRM_Stream* out, const EventTree_Node* node) {
  int32_t count = 0;
  for (const EventTree_Node* c = node->firstChild; c != nullptr; c = c->nextSibling) ++count;
  STRM_PutInt32(out, count);
  for (const EventTree_Node* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    STRM_PutString(out, c->data->name);
    VOADM_AttrList_WritePlain(out, c->data->attrs);
    writeLevel(out, c);
  }
}

// The whole tree as a top level of one entry that stands for the root.
std::vector<uint8_t> serialise(const EventTree* tree) {
  STRM_Stream* out = crvfuzz::Writer(256, 4096);
  STRM_PutInt32(out, 1);
  STRM_PutString(out, tree->root->data->name);
  VOADM_AttrList_WritePlain(out, tree->root->data->attrs);
  writeLevel(out, tree->root);
  if (STRM_GetError(out) != STRM_OK) std::abort();
  std::vector<uint8_t> bytes(out->buffer->data + out->buffer->payloadOffset, out->position);
  STRM_Destroy(out);
  return bytes;
}

void check(const EventTree* tree) {
  if (!crvtest::Inconsistency(tree).empty() || tree->nodeCount > EVENTTREE_MAX_NODES) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] & 3;
  const bool inject = (data[0] & 4) != 0;
  size_t skip = 1;
  if (inject) {
    if (size < 2) return 0;
    failAt = data[1] + 1;
    skip = 2;
  }
  EventTree* tree = nullptr;
  if (EventTree_Create(&tree) != EVENTTREE_OK) std::abort();
  EventTree_Node* node = tree->root;
  if (mode == 2) {
    // A node 28 deep with a child "a" already, so the tree's own limits and duplicates show.
    for (int i = 0; i < 28; ++i)
      if (EventTree_AddNode(tree, node, nullptr, "d", &node) != EVENTTREE_OK) std::abort();
    EventTree_Node* a = nullptr;
    if (EventTree_AddNode(tree, node, nullptr, "a", &a) != EVENTTREE_OK) std::abort();
  }
  STRM_Stream* stream = ReaderOf(data + skip, size - skip);
  if (inject) MMFLAT_SetFailureInjector(&failOnce);
  VOADM_EventTree_Read(stream, mode == 3 ? nullptr : tree, node, mode == 0 ? 0 : 1);
  MMFLAT_SetFailureInjector(nullptr);
  check(tree);
  if (STRM_GetError(stream) == STRM_OK && !inject) {
    // Written back and read again onto a fresh root, the tree must come out the same.
    std::vector<uint8_t> first = serialise(tree);
    EventTree* again = nullptr;
    if (EventTree_Create(&again) != EVENTTREE_OK) std::abort();
    STRM_Stream* back = ReaderOf(first.data(), first.size());
    VOADM_EventTree_Read(back, again, nullptr, 0);
    if (STRM_GetError(back) != STRM_OK) std::abort();
    check(again);
    if (serialise(again) != first || again->nodeCount != tree->nodeCount) std::abort();
    STRM_Destroy(back);
    EventTree_Destroy(again);
  }
  STRM_Destroy(stream);
  EventTree_Destroy(tree);
  return 0;
}
