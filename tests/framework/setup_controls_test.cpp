// The setup engine's dialog side over a dialog of plain item maps: values into controls and back
// by kind, a secret shown plain and stored scrambled once, the translator entries appended.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/setup.h"
#include "hxutilw/dsnscram.h"
#include "platform/uiwindow.h"

namespace {

// Moves the values of a setup request into dialog items and back, with a map standing in for the
// windows. setupFillControls pushes the values through the installed PlatformUi into ItemsUi, the
// test then edits the items as a user would, and setupReadControls takes them back into the same
// request. The fixture must create the items and install ItemsUi before the engine runs, and
// restores the previous interface afterwards. Translator entries are tested on a separate request
// that loads its own values, since accepting a translator makes the value array grow.
const SetupAttribute kTable[] = {
    {u"Host", 340, SetupAttribute::KindEdit, nullptr, u"", 512, u"HST", 0, 0},
    {u"Mode", 370, SetupAttribute::KindRadio, u"fast", u"", 0, u"MD", 0, 0},
    {u"Encrypted", 351, SetupAttribute::KindCheckBox, u"1", u"0", 0, u"ENC", 0, 1},
    {u"Level", 372, SetupAttribute::KindComboChoices, u"1 - Low, 2 - High", u"", 0, u"LVL", 0, 0},
    {u"Password", 373, SetupAttribute::KindSecret, nullptr, u"", 64, u"PWD", 0, 0},
    {u"Other", 999, SetupAttribute::KindEdit, nullptr, u"", 10, u"", 0, 0},  // on another page
};
// Tests address rows by position and expect appended entries to start at this index, so a row
// inserted before the end shifts the numbers they use.
constexpr uint32_t kRows = sizeof kTable / sizeof kTable[0];

// One dialog: its items, texts, checks and combo lists.
struct ItemsUi : PlatformUi {
  struct Item {
    std::u16string text;
    uint32_t checked = 0;
    uint32_t limit = 0;
    std::vector<std::u16string> list;
  };
  // Indexing a map creates a missing entry, so the text and check methods test count() first. The
  // combo methods index directly and would add an unknown id.
  std::map<int32_t, Item> items;
  intptr_t dialogBox(void*, uint32_t, PlatformDialogProc, intptr_t) override { return -1; }
  int32_t messageBox(void*, const char16_t*, const char16_t*, uint32_t) override { return 0; }
  // The address serves as an opaque handle; map nodes do not move when other items are added. An
  // id not on the page, such as 999, gives null.
  void* getItem(void*, int32_t id) override { return items.count(id) ? &items[id] : nullptr; }
  uint32_t getItemText(void*, int32_t id, char16_t* buffer, uint32_t units) override {
    std::u16string t = items.count(id) ? items[id].text : u"";
    // Leaves room for the terminator: with units 4, "abcd" is cut to 3 characters and buffer[3]
    // becomes 0. units must be at least 1.
    uint32_t n = static_cast<uint32_t>(t.size() < units ? t.size() : units - 1);
    t.copy(buffer, n);
    buffer[n] = 0;
    return n;
  }
  bool setItemText(void*, int32_t id, const char16_t* text) override {
    if (!items.count(id)) return false;
    items[id].text = text != nullptr ? text : u"";
    return true;
  }
  void limitItemText(void*, int32_t id, uint32_t units) override {
    if (items.count(id)) items[id].limit = units;
  }
  void checkItem(void*, int32_t id, uint32_t state) override {
    if (items.count(id)) items[id].checked = state;
  }
  uint32_t isItemChecked(void*, int32_t id) override { return items.count(id) ? items[id].checked : 0; }
  void comboReset(void*, int32_t id) override { items[id].list.clear(); }
  int32_t comboAddText(void*, int32_t id, const char16_t* text) override {
    items[id].list.push_back(text);
    return static_cast<int32_t>(items[id].list.size()) - 1;
  }
  // The first entry starting with the text wins, and the whole entry becomes the item's text: "2"
  // selects "2 - High" and returns 1. Without a match the old text stays.
  int32_t comboSelectPrefix(void*, int32_t id, const char16_t* text) override {
    std::u16string prefix(text);
    for (size_t i = 0; i < items[id].list.size(); ++i) {
      if (items[id].list[i].compare(0, prefix.size(), prefix) == 0) {
        items[id].text = items[id].list[i];
        return static_cast<int32_t>(i);
      }
    }
    return -1;
  }
};

class SetupControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Indexing alone creates each empty item. 999 is left out so that the row Other has no control
    // here.
    for (int32_t id : {401, 402, 340, 370, 351, 372, 373}) ui_.items[id];
    previous_ = platformSetUi(&ui_);
    // The array is a member of the fixture, so TearDown deletes its strings and detaches it before
    // setup_ is destroyed.
    setup_.values = values_;
  }
  void TearDown() override {
    platformSetUi(previous_);
    setupSetTranslatorChooser(nullptr);
    // The appended rows grew the array; the engine owns whatever it holds now.
    if (setup_.values == values_) {
      for (RtStringW*& v : values_) delete v;
      setup_.values = nullptr;
    }
  }
  std::u16string Value(uint32_t i) {
    const RtStringW* v = setup_.value(i);
    return v == nullptr ? u"<none>" : std::u16string(v->length > 0 ? v->text : u"", v->length);
  }
  // A failed ASSERT here returns from Set only; the calling test carries on.
  void Set(uint32_t i, const char16_t* t) { ASSERT_EQ(setup_.setValue(i, t, strLenW(t)), 0); }

  ItemsUi ui_;
  PlatformUi* previous_ = nullptr;
  RtStringW* values_[kRows] = {};
  BaseSetup setup_{nullptr, BaseSetup::RequestConfigure, u"Driver", nullptr, kTable, kRows};
};

TEST_F(SetupControls, ValuesGoIntoTheControlsByKindAndComeBack) {
  Set(0, u"db.example");
  Set(1, u"FAST");
  Set(2, u"1");
  Set(3, u"2");
  RtStringW stored;
  // The request gets the stored form, so finding "pw" in the control later proves that filling
  // converts it back.
  ASSERT_EQ(dsnValueToStored(u"pw", 2, stored), 0);
  ASSERT_EQ(setup_.setValue(4, stored.text, stored.length), 0);
  Set(5, u"kept");
  ASSERT_EQ(setupFillControls(&ui_, &setup_), 0);
  EXPECT_EQ(ui_.items[340].text, u"db.example");
  EXPECT_EQ(ui_.items[340].limit, 512u);
  // No table row has id 401, so this limit comes from the engine itself.
  EXPECT_EQ(ui_.items[401].limit, 32u);
  EXPECT_EQ(ui_.items[370].checked, 1u);  // the radio's value ignoring case
  EXPECT_EQ(ui_.items[351].checked, 1u);
  // The choices are split at the comma and the blank after it is dropped.
  EXPECT_EQ(ui_.items[372].list, (std::vector<std::u16string>{u"1 - Low", u"2 - High"}));
  EXPECT_EQ(ui_.items[372].text, u"2 - High");
  EXPECT_EQ(ui_.items[373].text, u"pw");  // shown plain

  // Item 372 is left alone, so its row must come back from the selected text "2 - High".
  ui_.items[340].text = u"db2";
  ui_.items[370].checked = 0;
  ui_.items[351].checked = 0;
  ui_.items[373].text = u"newpw";
  ASSERT_EQ(setupReadControls(&ui_, &setup_), 0);
  EXPECT_EQ(Value(0), u"db2");
  EXPECT_EQ(Value(1), u"<none>");  // an unchecked radio button has no value
  EXPECT_EQ(Value(2), u"0");
  EXPECT_EQ(Value(3), u"2");       // the first word of the choice
  EXPECT_EQ(Value(4), u"newpw");   // plain until written
  EXPECT_EQ(Value(5), u"kept");    // not on this page
}

// Odd calls answer "first" with option 7, even calls "second" with 9. The counter lives as long as
// the process, and the test makes two calls, so a repeated run starts at "first" again.
int ChooseTwice(void*, char16_t* name, uint32_t, char16_t* path, uint32_t, uint32_t* option) {
  static int calls = 0;
  ++calls;
  std::u16string n = calls % 2 == 1 ? u"first" : u"second";
  n.copy(name, n.size());
  name[n.size()] = 0;
  std::u16string p = u"/lib/translate.so";
  p.copy(path, p.size());
  path[p.size()] = 0;
  *option = static_cast<uint32_t>(calls % 2 == 1 ? 7 : 9);
  return 1;
}

TEST_F(SetupControls, TheTranslatorIsCancelledWithoutAchooserAndAppendedEachTime) {
  EXPECT_EQ(setupOnTranslator(&ui_, &setup_), 0);  // no graphical front end: as if cancelled
  EXPECT_EQ(setup_.entryCount, kRows);
  setupSetTranslatorChooser(&ChooseTwice);
  for (RtStringW*& v : values_) {
    delete v;
    v = nullptr;
  }
  // TearDown compares this pointer with values_, so null makes it skip the cleanup already done
  // here.
  setup_.values = nullptr;
  // A request that owns its values, as configDsn makes it.
  BaseSetup owned(nullptr, BaseSetup::RequestConfigure, u"Driver", u"\0", kTable, kRows);
  int needDialog = 0;
  // Any non-null window makes configDsn load the values and leave the writing to a dialog. ItemsUi
  // ignores window arguments, so the pointer is not dereferenced there.
  owned.window = reinterpret_cast<void*>(0x1);
  ASSERT_EQ(owned.configDsn(&needDialog), 1);
  EXPECT_EQ(setupOnTranslator(&ui_, &owned), 1);
  EXPECT_EQ(setupOnTranslator(&ui_, &owned), 1);
  // Each accepted call appends three entries. With kRows at 6, the first call fills 6 to 8 and the
  // second 9 to 11, so 9 holds the later name and 11 the later option.
  ASSERT_EQ(owned.entryCount, kRows + 6);
  EXPECT_EQ(std::u16string(owned.table[kRows].longKey), u"TranslationName");
  EXPECT_EQ(std::u16string(owned.table[kRows + 3].longKey), u"TranslationName");
  EXPECT_EQ(owned.table[kRows + 3].kind, SetupAttribute::KindCarried);
  const RtStringW* later = owned.value(kRows + 3);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(std::u16string(later->text, later->length), u"second");
  const RtStringW* option = owned.value(kRows + 5);
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(std::u16string(option->text, option->length), u"9");
}

}  // namespace
