/*
** rtdict: key/value associations and the ordered dictionaries over them.  A dictionary keeps its
** items in insertion order and looks keys up linearly, exactly or ignoring case.  Items own
** neither key nor value unless destroyKeyValue is called.
*/
#ifndef HXUTILW_RTDICT_H
#define HXUTILW_RTDICT_H

#include <cstdint>

#include "hxutilw/rtarray.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/rtstrw.h"

class RtAssociation : public RtObject {
 public:
  RtAssociation(RtObject* key, RtObject* value) : key(key), valueObject(value) {}

  virtual int keyTest(const void*) const { return 0; }
  virtual int keyEquals(const RtStringView&) const { return 0; }
  virtual int keyEquals(const RtStringViewW&) const { return 0; }
  virtual int keyEqualsItem(const RtAssociation* other) const = 0;
  virtual int keyEqualsNoCase(const RtStringView&) const { return 0; }
  virtual int keyEqualsNoCase(const RtStringViewW&) const { return 0; }
  virtual int keyEqualsItemNoCase(const RtAssociation* other) const = 0;
  virtual int query1() const { return 0; }
  virtual int query2() const { return 0; }
  virtual RtObject* narrowKeyObject() const { return nullptr; }
  virtual RtObject* wideKeyObject() const { return nullptr; }
  virtual RtObject* value() const { return valueObject; }
  /* Replaces the value object; the old one is not deleted. */
  virtual void setValue(RtObject* newValue) { valueObject = newValue; }
  virtual void operation1(void*) {}
  virtual uint32_t hash() const = 0;
  /* Deletes the key and the value objects. */
  virtual void destroyKeyValue();

  RtObject* keyObject() const { return key; }

  RtObject* key;
  RtObject* valueObject;
};

/* Key: an RtStringViewW (or RtStringW). */
class RtStringAssociationW : public RtAssociation {
 public:
  RtStringAssociationW(RtStringViewW* key, RtObject* value) : RtAssociation(key, value) {}
  const RtStringViewW* keyView() const { return static_cast<const RtStringViewW*>(key); }

  int keyEquals(const RtStringViewW& view) const override;
  int keyEqualsItem(const RtAssociation* other) const override;
  int keyEqualsNoCase(const RtStringViewW& view) const override;
  int keyEqualsItemNoCase(const RtAssociation* other) const override;
  RtObject* wideKeyObject() const override { return key; }
  uint32_t hash() const override;
  using RtAssociation::keyEquals;
  using RtAssociation::keyEqualsNoCase;
};

/* Key: an RtStringView (or RtString). */
class RtStringAssociation : public RtAssociation {
 public:
  RtStringAssociation(RtStringView* key, RtObject* value) : RtAssociation(key, value) {}
  const RtStringView* keyView() const { return static_cast<const RtStringView*>(key); }

  int keyEquals(const RtStringView& view) const override;
  int keyEqualsItem(const RtAssociation* other) const override;
  int keyEqualsNoCase(const RtStringView& view) const override;
  int keyEqualsItemNoCase(const RtAssociation* other) const override;
  RtObject* narrowKeyObject() const override { return key; }
  uint32_t hash() const override;
  using RtAssociation::keyEquals;
  using RtAssociation::keyEqualsNoCase;
};

class RtSeqDictionaryW : public RtArray {
 public:
  /* Deletes the items, not their keys and values. */
  ~RtSeqDictionaryW() override;
  /* Appends a new item; 1 on allocation failure (key and value stay the caller's). */
  int add(RtStringViewW* keyObject, RtObject* valueObject);
  uint32_t indexOf(const RtStringViewW& key) const;
  int contains(const RtStringViewW& key) const { return indexOf(key) < count; }
  RtStringViewW* keyAt(uint32_t index) const;
  RtObject* valueAt(uint32_t index) const;
  /* Replaces the value of the item with that key (which must be present); 1 when it is absent. */
  int setValue(const RtStringViewW& key, RtObject* valueObject);
  /* Destroys key and value, deletes the item and closes the gap. */
  void removeAt(uint32_t index);
  void destroyAll();
  RtStringAssociationW* itemAt(uint32_t index) const { return static_cast<RtStringAssociationW*>(at(index)); }

  uint32_t noCase = 0;
};

class RtSeqDictionary : public RtArray {
 public:
  ~RtSeqDictionary() override;
  int add(RtStringView* keyObject, RtObject* valueObject);
  uint32_t indexOf(const RtStringView& key) const;
  int contains(const RtStringView& key) const { return indexOf(key) < count; }
  RtStringView* keyAt(uint32_t index) const;
  RtObject* valueAt(uint32_t index) const;
  int setValue(const RtStringView& key, RtObject* valueObject);
  void removeAt(uint32_t index);
  void destroyAll();
  RtStringAssociation* itemAt(uint32_t index) const { return static_cast<RtStringAssociation*>(at(index)); }

  uint32_t noCase = 0;
};

#endif
