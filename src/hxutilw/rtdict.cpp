// rtdict: associations and the insertion-ordered dictionaries.
#include "hxutilw/rtdict.h"

#include <cstring>

// Implements key comparison for wide and narrow associations and the two dictionaries that hold
// them in insertion order. The dictionary methods forward to shared templates, which differ only
// in item and key type. Lookups yield an index, with count meaning "not found", and the callers
// test for that. Destroying a dictionary frees just the items, so an owner of the keys and values
// must call destroyAll first; destroyKeyValue nulls both pointers, which makes a second call
// harmless.
void RtAssociation::destroyKeyValue() {
  delete key;
  delete valueObject;
  key = nullptr;
  valueObject = nullptr;
}

// ---------------------------------------------------------------- UTF-16 keys

int RtStringAssociationW::keyEquals(const RtStringViewW& view) const { return key ? keyView()->equals(view) : 0; }

int RtStringAssociationW::keyEqualsNoCase(const RtStringViewW& view) const {
  return key ? strEqualNoCaseNW(keyView()->text, keyView()->length, view.text, view.length) : 0;
}

// The other item is asked for its wide key. A narrow association answers null, so a mixed pair
// compares unequal and the cast is applied only to a wide key.
int RtStringAssociationW::keyEqualsItem(const RtAssociation* other) const {
  auto* otherKey = static_cast<const RtStringViewW*>(other->wideKeyObject());
  return otherKey ? keyEquals(*otherKey) : 0;
}

int RtStringAssociationW::keyEqualsItemNoCase(const RtAssociation* other) const {
  auto* otherKey = static_cast<const RtStringViewW*>(other->wideKeyObject());
  return otherKey ? keyEqualsNoCase(*otherKey) : 0;
}

// An item without a key hashes to 0, but it still equals nothing, since the comparisons return 0
// for a null key.
uint32_t RtStringAssociationW::hash() const { return key ? keyView()->hash() : 0; }

// ---------------------------------------------------------------- narrow keys

int RtStringAssociation::keyEquals(const RtStringView& view) const {
  // Lengths are compared first, so memcmp never reads beyond the shorter text. The encoding kinds
  // of the two views play no part: equality is by bytes.
  if (key == nullptr || keyView()->length != view.length) return 0;
  // Two empty keys are equal without calling memcmp, whose pointers must be valid even for zero
  // bytes.
  return view.length == 0 || std::memcmp(keyView()->text, view.text, view.length) == 0 ? 1 : 0;
}

int RtStringAssociation::keyEqualsNoCase(const RtStringView& view) const {
  return key ? strEqualNoCaseNA(keyView()->text, keyView()->length, view.text, view.length) : 0;
}

int RtStringAssociation::keyEqualsItem(const RtAssociation* other) const {
  auto* otherKey = static_cast<const RtStringView*>(other->narrowKeyObject());
  return otherKey ? keyEquals(*otherKey) : 0;
}

int RtStringAssociation::keyEqualsItemNoCase(const RtAssociation* other) const {
  auto* otherKey = static_cast<const RtStringView*>(other->narrowKeyObject());
  return otherKey ? keyEqualsNoCase(*otherKey) : 0;
}

uint32_t RtStringAssociation::hash() const { return key ? keyView()->hash() : 0; }

// ---------------------------------------------------------------- dictionaries

namespace {

template <typename Dict, typename Item, typename KeyView>
int addItem(Dict& dict, KeyView* keyObject, RtObject* valueObject) {
  Item* item = new Item(keyObject, valueObject);
  if (item == nullptr) return 1;
  // If the array cannot take the item, only the item is deleted; its destructor leaves key and
  // value alone, so the caller still owns both. Existing keys are not checked, so adding a
  // duplicate creates a second item.
  if (dict.append(item)) {
    delete item;
    return 1;
  }
  return 0;
}

template <typename Dict, typename View>
uint32_t findKey(const Dict& dict, const View& key) {
  // The scan runs from the oldest item, so with duplicate keys the first one added is found.
  // Changing noCase affects the next lookup at once, as nothing is indexed.
  for (uint32_t i = 0; i < dict.count; ++i) {
    auto* item = dict.itemAt(i);
    if (dict.noCase ? item->keyEqualsNoCase(key) : item->keyEquals(key)) return i;
  }
  return dict.count;
}

template <typename Dict>
void removeItem(Dict& dict, uint32_t index) {
  if (index >= dict.count) return;
  auto* item = dict.itemAt(index);
  // Key and value must go before the item, which holds the only pointers to them here. An index
  // out of range has already returned without effect.
  item->destroyKeyValue();
  delete item;
  // The qualified call reaches the array's own removal; plain removeAt would pick the dictionary's
  // method and recurse into this template.
  dict.RtArray::removeAt(index);
}

template <typename Dict>
void destroyItems(Dict& dict) {
  // Counting down with the test before the decrement visits count - 1 to 0 and handles an empty
  // dictionary, although the index is unsigned.
  for (uint32_t i = dict.count; i-- > 0;) {
    auto* item = dict.itemAt(i);
    item->destroyKeyValue();
    delete item;
    dict.items[i] = nullptr;
  }
  // With the count at zero, a later destructor run finds no items to delete a second time.
  dict.count = 0;
}

template <typename Dict>
void deleteItems(Dict& dict) {
  for (uint32_t i = 0; i < dict.count; ++i) {
    delete dict.itemAt(i);
    dict.items[i] = nullptr;
  }
  dict.count = 0;
}

}  // namespace

RtSeqDictionaryW::~RtSeqDictionaryW() { deleteItems(*this); }

int RtSeqDictionaryW::add(RtStringViewW* keyObject, RtObject* valueObject) {
  return addItem<RtSeqDictionaryW, RtStringAssociationW>(*this, keyObject, valueObject);
}

uint32_t RtSeqDictionaryW::indexOf(const RtStringViewW& key) const { return findKey(*this, key); }

RtStringViewW* RtSeqDictionaryW::keyAt(uint32_t index) const {
  // The cast holds because add accepts only this key type. The result is the stored object itself,
  // so it dies with removeAt or destroyAll.
  return index < count ? static_cast<RtStringViewW*>(itemAt(index)->keyObject()) : nullptr;
}

RtObject* RtSeqDictionaryW::valueAt(uint32_t index) const { return index < count ? itemAt(index)->value() : nullptr; }

int RtSeqDictionaryW::setValue(const RtStringViewW& key, RtObject* valueObject) {
  uint32_t index = indexOf(key);
  // An absent key is reported and not added. With duplicates only the first item changes, and a
  // caller who owns the old value must fetch it before this call.
  if (index >= count) return 1;
  itemAt(index)->setValue(valueObject);
  return 0;
}

void RtSeqDictionaryW::removeAt(uint32_t index) { removeItem(*this, index); }

void RtSeqDictionaryW::destroyAll() { destroyItems(*this); }

RtSeqDictionary::~RtSeqDictionary() { deleteItems(*this); }

int RtSeqDictionary::add(RtStringView* keyObject, RtObject* valueObject) {
  return addItem<RtSeqDictionary, RtStringAssociation>(*this, keyObject, valueObject);
}

uint32_t RtSeqDictionary::indexOf(const RtStringView& key) const { return findKey(*this, key); }

RtStringView* RtSeqDictionary::keyAt(uint32_t index) const {
  return index < count ? static_cast<RtStringView*>(itemAt(index)->keyObject()) : nullptr;
}

RtObject* RtSeqDictionary::valueAt(uint32_t index) const { return index < count ? itemAt(index)->value() : nullptr; }

int RtSeqDictionary::setValue(const RtStringView& key, RtObject* valueObject) {
  uint32_t index = indexOf(key);
  if (index >= count) return 1;
  itemAt(index)->setValue(valueObject);
  return 0;
}

void RtSeqDictionary::removeAt(uint32_t index) { removeItem(*this, index); }

void RtSeqDictionary::destroyAll() { destroyItems(*this); }
