// Test helpers for event trees, shared by the unit tests and the fuzz targets (no GoogleTest
// here): a full consistency check of a tree's three structures (child lists, depths, name hash)
// and a one-line outline of a subtree.
#ifndef TESTS_SUPPORT_EVENT_TREE_CHECK_H
#define TESTS_SUPPORT_EVENT_TREE_CHECK_H

#include <map>
#include <string>

#include "VOCV/voevtree.h"

namespace crvtest {

inline std::string lowered(const char* name) {
  std::string out(name != nullptr ? name : "");
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Checks every link of the tree and returns "" or the first fault found.  Every node must be
// reachable once from the root with tag, parent, sibling, last-child and depth links that agree,
// and have exactly one hash entry, in the bucket of its name, in a group of that name whose
// entries ascend in depth; the counts of nodes, entries and the tree's node count must agree.
inline std::string Inconsistency(const EventTree* tree) {
  if (tree == nullptr || tree->root == nullptr) return "no tree";
  std::map<const EventTree_Node*, int> seen;
  int32_t nodes = 0;
  const EventTree_Node* node = tree->root;
  if (node->parent != nullptr || node->depth != 0 || node->previousSibling || node->nextSibling) return "root links";
  // Iterative pre-order walk.
  while (node != nullptr) {
    if (node->tag != EVENTTREE_NODE_TAG) return "tag";
    if (node->data == nullptr || node->data->name == nullptr) return "no data";
    if (seen[node]++ != 0) return "node reached twice";
    ++nodes;
    const EventTree_Node* prev = nullptr;
    for (const EventTree_Node* c = node->firstChild; c != nullptr; c = c->nextSibling) {
      if (c->parent != node) return "parent link of " + std::string(c->data ? c->data->name : "?");
      if (c->previousSibling != prev) return "previous-sibling link";
      if (c->depth != node->depth + 1) return "depth";
      prev = c;
    }
    if (node->lastChild != prev) return "last-child link";
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    while (node != nullptr && node->nextSibling == nullptr) node = node->parent;
    if (node != nullptr) node = node->nextSibling;
  }
  if (nodes != tree->nodeCount) return "node count " + std::to_string(nodes) + " vs " + std::to_string(tree->nodeCount);
  int32_t entries = 0;
  for (uint32_t b = 0; b < EVENTTREE_BUCKETS; ++b) {
    std::map<std::string, int> groups;
    for (const EventTree_HashEntry* g = tree->buckets[b]; g != nullptr; g = g->nextGroup) {
      if (groups[lowered(g->name)]++ != 0) return "two groups of one name";
      int32_t depth = -1;
      for (const EventTree_HashEntry* e = g; e != nullptr; e = e->nextSame) {
        if (e != g && e->nextGroup != nullptr) return "group link inside a group";
        if (lowered(e->name) != lowered(g->name)) return "entry in a group of another name";
        if (EventTree_HashName(e->name) != b) return "entry in the wrong bucket";
        if (seen.count(e->node) == 0) return "entry of a node not in the tree";
        if (lowered(e->node->data->name) != lowered(e->name)) return "entry name differs from its node's";
        if (e->node->depth < depth) return "group not in depth order";
        depth = e->node->depth;
        if (seen[e->node]++ != 1) return "node with two entries";
        ++entries;
      }
    }
  }
  if (entries != nodes) return "entries " + std::to_string(entries) + " vs nodes " + std::to_string(nodes);
  return "";
}

// "name(child,child(grandchild))" for the node's subtree, names as stored.
inline std::string Outline(const EventTree_Node* node) {
  std::string out = node->data != nullptr ? node->data->name : "?";
  if (node->firstChild == nullptr) return out;
  out += "(";
  for (const EventTree_Node* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    if (c != node->firstChild) out += ",";
    out += Outline(c);
  }
  return out + ")";
}

}  // namespace crvtest

#endif
