// An attribute list owned by one test: created empty, destroyed when the test ends.  The adding
// calls take &p, since an add may move the block.
#ifndef TESTS_SUPPORT_ATTR_LIST_H
#define TESTS_SUPPORT_ATTR_LIST_H

#include <gtest/gtest.h>

#include "VOCV/voattrl.h"

namespace crvtest {

struct AttrList {
  VORN_AttrList* p = nullptr;
  AttrList() { EXPECT_EQ(0, VORN_AttrList_Create(&p)); }
  ~AttrList() { VORN_AttrList_Destroy(p); }
  AttrList(const AttrList&) = delete;
  AttrList& operator=(const AttrList&) = delete;
};

}  // namespace crvtest

#endif
