// Statement options and attributes: SQLSetStmtAttr / SQLGetStmtAttr with the negotiation against
// the connection, the descriptor-field attributes and descriptor handles, the current row's
// number and bookmark, SQLSetScrollOptions, the row-count and XML attributes, allocation failures
// and a descriptor freed on another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connect_double.h"
#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "hxutilw/allocstep.h"
#include "stmt_double.h"

namespace {

using fwtest::ScriptedConnection;
using fwtest::ScriptedHandles;
using fwtest::stateOf;
using fwtest::textOf;
using stmtdouble::ScriptedStatement;

// ODBC passes integer attributes inside the pointer argument itself, so the number becomes the
// pointer's bits. Nothing may dereference the result.
SQLPOINTER v(uintptr_t value) { return reinterpret_cast<SQLPOINTER>(value); }
// The way back, from an address to a number: it lets one uintptr_t column of a case table hold
// plain values and buffer or descriptor addresses alike.
template <typename T>
uintptr_t w(T* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

// Set-only, although it returns data: the value pointer names the place the count is written to,
// so it is used through SQLSetStmtAttr and a get is refused with HYC00.
constexpr SQLINTEGER kResultRowCount = 1047;
constexpr SQLINTEGER kPersistXml = 1053;
constexpr SQLINTEGER kPersistXmlFormat = 1054;
// As rowsetStart this marks a cursor that has run past the end; the row-number cases expect 24000
// for it.
constexpr SQLULEN kAllOnes = ~static_cast<SQLULEN>(0);

// Reaches the connected state without a connect call: the capabilities are cached between enterApi
// and leaveApi, as they would be inside SQLConnect. The ASSERT macros need a void function and
// leave just this one, so a caller carries on after a failure here.
void connectDirectly(ScriptedConnection* conn) {
  ASSERT_EQ(conn->enterApi(SQL_API_SQLCONNECT), 0);
  ASSERT_EQ(conn->cacheDriverCapabilities(), 0);
  conn->leaveApi(SQL_SUCCESS);
  ASSERT_TRUE(conn->flagsA & BaseConnection::Connected);
}

// A statement whose overridable cores and XML save are recorded, as a driver's would be seen.
class RecordingStatement : public ScriptedStatement {
 public:
  explicit RecordingStatement(BaseConnection* owner) : ScriptedStatement(owner) {}
  // Records before it forwards, so a call shows up in the list even when the base class refuses
  // it. Both numbers are decimal: making a static cursor scrollable appears as "set(-1=1)"
  // followed by "set(6=3)".
  int setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) override {
    record("set(" + std::to_string(attribute) + "=" + std::to_string(reinterpret_cast<uintptr_t>(value)) + ")");
    return ScriptedStatement::setStmtAttrCore(attribute, value, length);
  }
  // Shows whether a read went through the overridable core at all; the row cases use it to tell an
  // answer the framework works out itself from one the core gives.
  int getStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                      SQLINTEGER* length) override {
    record("get(" + std::to_string(attribute) + ")");
    return ScriptedStatement::getStmtAttrCore(attribute, value, bufferLength, length);
  }
  // The length counts bytes, so it is halved to get UTF-16 units: 9 bytes of "/tmp/result.xml"
  // give the 4 units "/tmp". The name is kept before the framework's version runs, so it can be
  // checked even when that version fails. Otherwise 0 reports success with no file written.
  int saveResultSetAsXml(const SQLWCHAR* name, SQLINTEGER length) override {
    const auto* text = reinterpret_cast<const char16_t*>(name);
    savedTo = length == SQL_NTS ? std::u16string(text) : std::u16string(text, static_cast<size_t>(length) / 2);
    if (useFrameworkSave) return ScriptedStatement::saveResultSetAsXml(name, length);
    return 0;
  }
  // Empty until a save is attempted, which is how a test proves that a refused call never got as
  // far as the save.
  std::u16string savedTo;
  bool useFrameworkSave = false;
};

struct AttrFixture : ::testing::Test {
  void SetUp() override {
    connectDirectly(h.conn);
    stmt = make();
  }
  // Runs before the fixture's members are destroyed, so the statement goes while h and its
  // connection still exist.
  void TearDown() override { delete stmt; }
  // The caller owns the result. EXPECT is used because ASSERT cannot return from a function with a
  // value; a statement whose init failed is still handed back.
  RecordingStatement* make() {
    auto* made = new RecordingStatement(h.conn);
    EXPECT_EQ(made->init(), 0);
    return made;
  }
  // Gives a case fresh options, diagnostics and recorded calls. The connection is kept, so masks,
  // limits, flags and scripted answers from an earlier case stay in force until something
  // overwrites them.
  void remake() {
    delete stmt;
    stmt = make();
  }
  // Scripts what the driver reports for cursor types and concurrencies, the two masks that
  // attribute values are negotiated against. A later call replaces both, so a case's own setup can
  // override the loop's default offer.
  void offer(uint32_t scrollOptions, uint32_t concurrencies) {
    h.conn->driverAnswers[SQL_SCROLL_OPTIONS] = {FW_INFO_MASK, scrollOptions, u""};
    h.conn->driverAnswers[SQL_SCROLL_CONCURRENCY] = {FW_INFO_MASK, concurrencies, u""};
  }
  // For values that fit in the pointer or are addresses already turned into numbers. The length is
  // 0, so attributes that take a string call setStmtAttr directly.
  SQLRETURN set(SQLINTEGER attribute, uintptr_t value) { return stmt->setStmtAttr(attribute, v(value), 0); }
  // SQLGetStmtAttr into a larger buffer: exactly one SQLULEN is written, nothing past it.
  SQLRETURN get(SQLINTEGER attribute, SQLULEN* out) {
    // The 0xAB fill in the upper half reveals a write that is too wide, and in the lower half one
    // that is missing or too narrow.
    unsigned char buffer[2 * sizeof(SQLULEN)];
    std::memset(buffer, 0xAB, sizeof buffer);
    const SQLRETURN rc = stmt->getStmtAttr(attribute, buffer, sizeof buffer, nullptr);
    for (size_t i = sizeof(SQLULEN); i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAB) << "byte " << i;
    // Copied whatever the return code is: after a refused read the caller gets the 0xAB pattern,
    // so the value means something only once rc has been checked. A memcpy also avoids reading an
    // SQLULEN through a byte buffer that need not be aligned for it.
    std::memcpy(out, buffer, sizeof *out);
    return rc;
  }
  // For reads that must succeed without a warning. It is an API call of its own, so the tests look
  // at first() for the preceding set before they call it.
  SQLULEN read(SQLINTEGER attribute) {
    SQLULEN value = 0xDEAD;
    EXPECT_EQ(get(attribute, &value), SQL_SUCCESS) << attribute << " " << stateOf(stmt->diagnostics, 1);
    return value;
  }
  // The SQLSTATE of the first diagnostic record, or an empty string when there is none, which lets
  // the tables write "" for a call that must not warn.
  std::string first() { return stateOf(stmt->diagnostics, 1); }

  ScriptedHandles h;
  RecordingStatement* stmt = nullptr;
};

// These are capability bits, not the values the attributes take: static is the bit 0x10 here but 3
// as a cursor type. The tables use the bits for what a source offers and the SQL_CURSOR_* names
// for what is asked or expected.
constexpr uint32_t FO = SQL_SO_FORWARD_ONLY, KS = SQL_SO_KEYSET_DRIVEN, DY = SQL_SO_DYNAMIC, MX = SQL_SO_MIXED,
                   ST = SQL_SO_STATIC;
// The same split for concurrency: row version is the bit 4 here, while SQL_CONCUR_ROWVER is the
// value 3.
constexpr uint32_t RO = SQL_SCCO_READ_ONLY, LK = SQL_SCCO_LOCK, RV = SQL_SCCO_OPT_ROWVER, VA = SQL_SCCO_OPT_VALUES;

/* ---- negotiation ---- */

struct NegotiationCase {
  const char* name;
  // Runs after the loop has put its defaults in place, so whatever it sets wins.
  std::function<void(AttrFixture&)> setup;  // may be empty
  SQLINTEGER attribute;
  uintptr_t value;
  SQLRETURN rc;
  const char* state;  // first record, "" for none
  SQLULEN readBack;   // what SQLGetStmtAttr gives afterwards
};

TEST_F(AttrFixture, ValuesAreNegotiatedWithTheConnectionAndSubstitutionsWarn) {
  // Writes the options directly. The loop offers forward-only and keyset cursors, so asking for a
  // static one through the attribute would be negotiated down to something else.
  auto staticWithBookmarks = [](AttrFixture& f) {
    f.h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x40;
    f.stmt->options.cursorType = SQL_CURSOR_STATIC;
    f.stmt->options.useBookmarks = SQL_UB_ON;
  };
  // A value that is not offered moves towards a weaker one, never a stronger one. Dynamic becomes
  // keyset if that is offered, else static, else forward-only; values concurrency over a source
  // with read-only and lock becomes read-only, not lock. Numbers are capped instead: 1001 rows
  // with a limit of 1000 gives 1000, and a parameter set size of 70000 gives 65535. Each change
  // returns SQL_SUCCESS_WITH_INFO with 01S02.
  const NegotiationCase cases[] = {
      {"dynamic from a static-only source", [](AttrFixture& f) { f.offer(FO | ST, RO); }, SQL_ATTR_CURSOR_TYPE,
       SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CURSOR_STATIC},
      {"dynamic where keyset comes first", [](AttrFixture& f) { f.offer(FO | KS | ST, RO); }, SQL_ATTR_CURSOR_TYPE,
       SQL_CURSOR_DYNAMIC, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CURSOR_KEYSET_DRIVEN},
      {"static kept", [](AttrFixture& f) { f.offer(FO | ST, RO); }, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC,
       SQL_SUCCESS, "", SQL_CURSOR_STATIC},
      {"keyset from forward-only", [](AttrFixture& f) { f.offer(FO, RO); }, SQL_ATTR_CURSOR_TYPE,
       SQL_CURSOR_KEYSET_DRIVEN, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CURSOR_FORWARD_ONLY},
      {"lock becomes row version", [](AttrFixture& f) { f.offer(FO, RO | RV | VA); }, SQL_ATTR_CONCURRENCY,
       SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CONCUR_ROWVER},
      {"values becomes read-only", [](AttrFixture& f) { f.offer(FO, RO | LK); }, SQL_ATTR_CONCURRENCY,
       SQL_CONCUR_VALUES, SQL_SUCCESS_WITH_INFO, "01S02", SQL_CONCUR_READ_ONLY},
      {"max rows above the limit", [](AttrFixture& f) { f.h.conn->attrLimits[2] = 1000; }, SQL_ATTR_MAX_ROWS, 1001,
       SQL_SUCCESS_WITH_INFO, "01S02", 1000},
      {"max rows at the limit", [](AttrFixture& f) { f.h.conn->attrLimits[2] = 1000; }, SQL_ATTR_MAX_ROWS, 1000,
       SQL_SUCCESS, "", 1000},
      {"max rows without a limit keeps 64 bits", nullptr, SQL_ATTR_MAX_ROWS, 0xFFFFFFFFFull, SQL_SUCCESS, "",
       0xFFFFFFFFFull},
      {"paramset size 70000", nullptr, SQL_ATTR_PARAMSET_SIZE, 70000, SQL_SUCCESS_WITH_INFO, "01S02", 65535},
      {"row array size above the rowset limit", [](AttrFixture& f) { f.h.conn->maxRowsetSize = 50; },
       SQL_ATTR_ROW_ARRAY_SIZE, 51, SQL_SUCCESS_WITH_INFO, "01S02", 50},
      {"keyset size 0 is silent", nullptr, SQL_ATTR_KEYSET_SIZE, 0, SQL_SUCCESS, "", 0},
      {"keyset size 5 is not kept", [](AttrFixture& f) { f.stmt->options.keysetSize = 7; }, SQL_ATTR_KEYSET_SIZE, 5,
       SQL_SUCCESS_WITH_INFO, "01S02", 7},
      {"simulate cursor", nullptr, SQL_ATTR_SIMULATE_CURSOR, SQL_SC_UNIQUE, SQL_SUCCESS_WITH_INFO, "01S02", 0},
      {"bookmarks 5 keep the previous value", staticWithBookmarks, SQL_ATTR_USE_BOOKMARKS, 5, SQL_SUCCESS_WITH_INFO,
       "01S02", SQL_UB_ON},
      {"variable bookmarks where the source has them", staticWithBookmarks, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE,
       SQL_SUCCESS, "", SQL_UB_VARIABLE},
      {"bookmarks the framework emulates",
       [](AttrFixture& f) {
         // With this mask SQL_UB_ON is accepted without a warning although the 0x40 bit, which the
         // other bookmark cases use, is not set.
         f.h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x400000;
         f.stmt->options.cursorType = SQL_CURSOR_STATIC;
       },
       SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON, SQL_SUCCESS, "", SQL_UB_ON},
      {"bookmarks on a cursor without them",
       [](AttrFixture& f) {
         // Two masks matter here. The static one keeps the attribute from being refused with
         // HYC00, as it is when no cursor scrolls; the forward-only one belongs to the statement's
         // actual cursor and offers no bookmarks, so SQL_UB_ON turns into SQL_UB_OFF with a
         // warning.
         f.h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x40;  // scrollable, so the attribute exists
         f.h.conn->cursorMasks[BaseConnection::MaskForwardOnly] = 0x1;
       },
       SQL_ATTR_USE_BOOKMARKS, SQL_UB_ON, SQL_SUCCESS_WITH_INFO, "01S02", SQL_UB_OFF},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.name);
    remake();
    offer(FO | KS, RO | VA);
    // The limits live on the connection and outlast remake(). Without this reset the limit of 1000
    // from the row-limit cases would also cap the 64-bit value that has to pass unchanged; 0 means
    // no limit.
    h.conn->attrLimits[2] = 0;
    h.conn->maxRowsetSize = 0;
    if (c.setup) c.setup(*this);
    EXPECT_EQ(set(c.attribute, c.value), c.rc);
    // Checked before the read below, so that the record seen belongs to the set.
    EXPECT_EQ(first(), c.state);
    EXPECT_EQ(read(c.attribute), c.readBack);
  }
}

// Setting and getting are refused independently: a row number can be read but not set, a result
// row count set but not read. The state column describes the refused set; a refused get is
// expected to give HYC00 throughout.
struct RefusalCase {
  const char* name;
  std::function<void(AttrFixture&)> setup;
  SQLINTEGER attribute;
  bool setRefused;
  bool getRefused;
  const char* state;
};

// A refused attribute posts its state and leaves the block as it was.
TEST_F(AttrFixture, UnsupportedAttributesAreRefusedAndChangeNothing) {
  // A false column means that the direction is not tried here, not that it must succeed. Reading
  // the row number, for instance, needs a current row and has a test of its own.
  const RefusalCase cases[] = {
      {"a driver-specific number", nullptr, 9999, true, true, "HYC00"},
      {"the row number cannot be set", nullptr, SQL_ATTR_ROW_NUMBER, true, false, "HYC00"},
      {"query time-out without the capability", nullptr, SQL_ATTR_QUERY_TIMEOUT, true, true, "HYC00"},
      {"asynchronous execution without the capability", nullptr, SQL_ATTR_ASYNC_ENABLE, true, true, "HYC00"},
      {"asynchronous execution refused by the connection",
       [](AttrFixture& f) { f.h.conn->flagsB |= BaseConnection::AsyncEnableUnsupported; }, SQL_ATTR_ASYNC_ENABLE,
       true, true, "HYC00"},
      {"the result row count is set-only", nullptr, kResultRowCount, false, true, "HYC00"},
      {"bookmarks without any scrollable cursor",
       [](AttrFixture& f) {
         // With no capability left on any cursor type the attribute itself is unsupported, which
         // is an error; a single cursor type without bookmarks merely gets a substitution. The
         // masks stay zero for the two cases that follow, which concern descriptors and do not
         // depend on them.
         for (uint32_t& mask : f.h.conn->cursorMasks) mask = 0;
       },
       SQL_ATTR_USE_BOOKMARKS, true, true, "HYC00"},
      {"the implementation row descriptor cannot be replaced", nullptr, SQL_ATTR_IMP_ROW_DESC, true, false, "HY017"},
      {"nor the implementation parameter descriptor", nullptr, SQL_ATTR_IMP_PARAM_DESC, true, false, "HY017"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    remake();
    // Connection flags outlast remake(), so they are cleared in each round before the setup may
    // raise one. Time-out and asynchronous execution are then refused because the capability is
    // missing, not because of an earlier case.
    h.conn->flagsB &= ~static_cast<uint32_t>(BaseConnection::AsyncEnableUnsupported | BaseConnection::SupportsAsync |
                                             BaseConnection::SupportsQueryTimeout);
    if (c.setup) c.setup(*this);
    // Kept whole and compared byte by byte afterwards, so a change to an option the case does not
    // name shows up too.
    const StatementOptions before = stmt->options;
    BaseDescriptor* const ird = stmt->ird;
    if (c.setRefused) {
      // The row descriptor case passes a live application descriptor and the parameter descriptor
      // case the meaningless value 1. Both must give HY017, so the refusal has to come from the
      // attribute and not from looking at the handle.
      EXPECT_EQ(set(c.attribute, c.attribute == SQL_ATTR_IMP_ROW_DESC ? w(stmt->implicitArd) : 1), SQL_ERROR);
      EXPECT_EQ(first(), c.state);
    }
    if (c.getRefused) {
      SQLULEN out = 0;
      EXPECT_EQ(get(c.attribute, &out), SQL_ERROR);
      EXPECT_EQ(first(), "HYC00");
    }
    EXPECT_EQ(std::memcmp(&before, &stmt->options, sizeof before), 0);
    EXPECT_EQ(stmt->ird, ird);
  }
}

// Scrollability moves the cursor type only, and through the core again, so that a driver's core
// sees the cursor type it ends up with.
TEST_F(AttrFixture, ScrollabilityPicksDynamicThenKeysetThenStatic) {
  struct Case {
    uint32_t offered;
    SQLRETURN rc;
    SQLULEN cursorType;
  };
  // The mixed bit counts as dynamic: a source with forward-only, mixed and keyset gives a dynamic
  // cursor although the dynamic bit is absent. With forward-only alone there is nothing to move
  // to, so the call warns and the type stays.
  const Case cases[] = {{FO | DY | KS | ST, SQL_SUCCESS, SQL_CURSOR_DYNAMIC},
                        {FO | MX | KS, SQL_SUCCESS, SQL_CURSOR_DYNAMIC},
                        {FO | KS | ST, SQL_SUCCESS, SQL_CURSOR_KEYSET_DRIVEN},
                        {FO | ST, SQL_SUCCESS, SQL_CURSOR_STATIC},
                        {FO, SQL_SUCCESS_WITH_INFO, SQL_CURSOR_FORWARD_ONLY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    remake();
    offer(c.offered, RO);
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE), c.rc);
    EXPECT_EQ(first(), c.rc == SQL_SUCCESS ? "" : "01S02");
    // Looked up in the block rather than through read(), which would add a "get" entry to the call
    // list compared below.
    EXPECT_EQ(stmt->options.cursorType, c.cursorType);
    const bool moved = c.cursorType != SQL_CURSOR_FORWARD_ONLY;
    EXPECT_EQ(read(SQL_ATTR_CURSOR_SCROLLABLE), moved ? SQL_SCROLLABLE : SQL_NONSCROLLABLE);
    // The whole conversation with the core, in order. For a source with only static to offer it is
    // "set(-1=1)", "set(6=3)", "get(-1)"; with forward-only alone the middle entry is missing
    // because no cursor type is set.
    std::vector<std::string> expected = {"set(-1=1)"};
    if (moved) expected.push_back("set(6=" + std::to_string(c.cursorType) + ")");
    expected.push_back("get(-1)");
    EXPECT_EQ(stmt->calls, expected);
    // A cursor that stayed forward-only has no scrolling to repeat or take back.
    if (!moved) continue;
    // Asking again changes nothing; asking for no scrolling gives forward-only back.
    stmt->calls.clear();
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE), SQL_SUCCESS);
    EXPECT_EQ(stmt->options.cursorType, c.cursorType);
    EXPECT_EQ(set(SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE), SQL_SUCCESS);
    EXPECT_EQ(stmt->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
    EXPECT_EQ(read(SQL_ATTR_CURSOR_SCROLLABLE), static_cast<SQLULEN>(SQL_NONSCROLLABLE));
    // The repeated request leaves no "set(6=...)" entry, since the cursor already scrolls;
    // switching scrolling off does, with 6=0 for forward-only.
    EXPECT_EQ(stmt->calls, (std::vector<std::string>{"set(-1=1)", "set(-1=0)", "set(6=0)", "get(-1)"}));
  }
}

/* ---- the attribute map ---- */

// Every attribute the map stores: what is set reads back, one SQLULEN wide, and lands where it
// belongs (the block, or the field of the right descriptor).
TEST_F(AttrFixture, EverySettableAttributeReadsBackFromWhereItIsKept) {
  // Without these two capabilities the time-out and asynchronous attributes are refused with HYC00
  // and could not be stored.
  h.conn->flagsB |= BaseConnection::SupportsQueryTimeout | BaseConnection::SupportsAsync;
  h.conn->cursorMasks[BaseConnection::MaskStatic] |= 0x40;  // bookmarks once the cursor is static
  // Offers every cursor type and concurrency the table asks for, because each set below must
  // return plain SQL_SUCCESS; a substitution would warn.
  offer(FO | KS | ST, RO | LK | RV | VA);
  // Only the addresses of these variables matter. Each pointer attribute gets a different one, so
  // a value that lands in another attribute's field is noticed.
  SQLLEN rowOffset = 0, paramOffset = 0;
  SQLUSMALLINT rowOps[4] = {}, paramOps[4] = {}, rowStatus[4] = {}, paramStatus[4] = {};
  SQLULEN fetched = 0, processed = 0;
  SQLULEN bookmark = 0;
  // Taken once, before the loop: no case replaces a descriptor, so these stay the current ones.
  // Bind types, offsets, operation arrays and array sizes belong to the application descriptors,
  // while status arrays and processed counts belong to the implementation descriptors.
  auto* ard = static_cast<BaseAppDescriptor*>(stmt->currentArd);
  auto* apd = static_cast<BaseAppDescriptor*>(stmt->currentApd);
  auto* ird = static_cast<BaseImplDescriptor*>(stmt->ird);
  auto* ipd = static_cast<BaseImplDescriptor*>(stmt->ipd);
  struct Case {
    SQLINTEGER attribute;
    uintptr_t value;
    // Looks past SQLGetStmtAttr at the field itself. A set and a get that agreed on the wrong
    // field would still read back correctly, and this is what would expose them.
    std::function<SQLULEN()> kept;  // the stored value where it lives
  };
  // The order matters: the cursor type becomes static before bookmarks are asked for, because the
  // 0x40 bit was added to the static mask alone. On/off options share one flags word, so their
  // lambdas turn the tested bit back into the attribute's 1 or 0.
  const Case cases[] = {
      {SQL_ATTR_QUERY_TIMEOUT, 30, [&] { return stmt->options.queryTimeout; }},
      {SQL_ATTR_MAX_ROWS, 500, [&] { return stmt->options.maxRows; }},
      {SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, [&] { return stmt->options.flags & StatementOptions::FlagNoScan ? 1 : 0; }},
      {SQL_ATTR_MAX_LENGTH, 4096, [&] { return stmt->options.maxLength; }},
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON,
       [&] { return stmt->options.flags & StatementOptions::FlagAsyncEnable ? 1 : 0; }},
      {SQL_ATTR_ROW_BIND_TYPE, 48, [&] { return static_cast<SQLULEN>(ard->bindType); }},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, [&] { return stmt->options.cursorType; }},
      {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, [&] { return stmt->options.concurrency; }},
      {SQL_ROWSET_SIZE, 12, [&] { return stmt->options.rowsetSize; }},
      {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF,
       [&] { return stmt->options.flags & StatementOptions::FlagRetrieveData ? 1 : 0; }},
      {SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE, [&] { return stmt->options.useBookmarks; }},
      {SQL_ATTR_FETCH_BOOKMARK_PTR, w(&bookmark), [&] { return stmt->options.fetchBookmarkPtr; }},
      {SQL_ATTR_PARAM_BIND_OFFSET_PTR, w(&paramOffset), [&] { return static_cast<SQLULEN>(w(apd->bindOffsetPtr)); }},
      {SQL_ATTR_PARAM_BIND_TYPE, 64, [&] { return static_cast<SQLULEN>(apd->bindType); }},
      {SQL_ATTR_PARAM_OPERATION_PTR, w(paramOps), [&] { return static_cast<SQLULEN>(w(apd->arrayStatusPtr)); }},
      {SQL_ATTR_PARAM_STATUS_PTR, w(paramStatus), [&] { return static_cast<SQLULEN>(w(ipd->arrayStatusPtr)); }},
      {SQL_ATTR_PARAMS_PROCESSED_PTR, w(&processed), [&] { return static_cast<SQLULEN>(w(ipd->rowsProcessedPtr)); }},
      {SQL_ATTR_PARAMSET_SIZE, 9, [&] { return apd->arraySize; }},
      {SQL_ATTR_ROW_BIND_OFFSET_PTR, w(&rowOffset), [&] { return static_cast<SQLULEN>(w(ard->bindOffsetPtr)); }},
      {SQL_ATTR_ROW_OPERATION_PTR, w(rowOps), [&] { return static_cast<SQLULEN>(w(ard->arrayStatusPtr)); }},
      {SQL_ATTR_ROW_STATUS_PTR, w(rowStatus), [&] { return static_cast<SQLULEN>(w(ird->arrayStatusPtr)); }},
      {SQL_ATTR_ROWS_FETCHED_PTR, w(&fetched), [&] { return static_cast<SQLULEN>(w(ird->rowsProcessedPtr)); }},
      {SQL_ATTR_ROW_ARRAY_SIZE, 25, [&] { return ard->arraySize; }},
      {SQL_ATTR_METADATA_ID, SQL_TRUE, [&] { return stmt->options.flags & StatementOptions::FlagMetadataId ? 1 : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // Read first so that a case cannot pass merely because the requested value was the default
    // already.
    const SQLULEN old = read(c.attribute);
    ASSERT_NE(old, static_cast<SQLULEN>(c.value)) << "the case must change the value";
    EXPECT_EQ(c.kept(), old);
    EXPECT_EQ(set(c.attribute, c.value), SQL_SUCCESS) << first();
    EXPECT_EQ(c.kept(), static_cast<SQLULEN>(c.value));
    EXPECT_EQ(read(c.attribute), static_cast<SQLULEN>(c.value));
  }
  // The flags go back off, and only the one asked for.
  ASSERT_EQ(set(SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF), SQL_SUCCESS);
  // The three options are bits of the same word: clearing no-scan must leave the metadata flag on
  // and data retrieval off, as the loop left them.
  EXPECT_EQ(read(SQL_ATTR_NOSCAN), 0u);
  EXPECT_EQ(read(SQL_ATTR_METADATA_ID), static_cast<SQLULEN>(SQL_TRUE));
  EXPECT_EQ(read(SQL_ATTR_RETRIEVE_DATA), static_cast<SQLULEN>(SQL_RD_OFF));
  // The descriptor handles read back as the statement's descriptors.
  EXPECT_EQ(read(SQL_ATTR_APP_ROW_DESC), w(ard));
  // Both kinds of descriptor can be read as handles, though only the application ones can be
  // replaced.
  EXPECT_EQ(read(SQL_ATTR_APP_PARAM_DESC), w(apd));
  EXPECT_EQ(read(SQL_ATTR_IMP_ROW_DESC), w(ird));
  EXPECT_EQ(read(SQL_ATTR_IMP_PARAM_DESC), w(ipd));
  // A null value pointer is answered without writing.
  EXPECT_EQ(stmt->getStmtAttr(SQL_ATTR_MAX_ROWS, nullptr, 0, nullptr), SQL_SUCCESS);
}

// A bind type is kept in a descriptor's 32-bit field: a structure size beyond it is refused, not
// cut to what happens to fit (the fetch would stride rows by the wrong size).
TEST_F(AttrFixture, BindTypesBeyondTheDescriptorFieldAreRefused) {
  auto* ard = static_cast<BaseAppDescriptor*>(stmt->currentArd);
  auto* apd = static_cast<BaseAppDescriptor*>(stmt->currentApd);
  struct Case {
    SQLINTEGER attribute;
    // Wider than the descriptor field on purpose, so the table can hold sizes that do not fit it.
    uint64_t value;
    bool stored;
  };
  // Cut to 32 bits, 2^32 + 16 would become 16, a believable row size, and all ones would become
  // -1. The largest value kept is 0x7FFFFFFF; 0x80000000 is one too many for a signed field.
  const Case cases[] = {
      {SQL_ATTR_ROW_BIND_TYPE, (uint64_t{1} << 32) + 16, false},
      {SQL_ATTR_ROW_BIND_TYPE, uint64_t{0x80000000}, false},
      {SQL_ATTR_ROW_BIND_TYPE, ~uint64_t{0}, false},
      {SQL_ATTR_ROW_BIND_TYPE, uint64_t{0x7FFFFFFF}, true},
      {SQL_ATTR_PARAM_BIND_TYPE, (uint64_t{1} << 32) + 24, false},
      {SQL_ATTR_PARAM_BIND_TYPE, uint64_t{0x7FFFFFFF}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + " " + std::to_string(c.value));
    BaseAppDescriptor* d = c.attribute == SQL_ATTR_ROW_BIND_TYPE ? ard : apd;
    // Plants a known size first. A refused value must leave exactly 40 behind, in the descriptor
    // and through the attribute, and neither a cut-down number nor a reset to 0.
    ASSERT_EQ(set(c.attribute, 40), SQL_SUCCESS);
    const SQLRETURN rc = set(c.attribute, static_cast<uintptr_t>(c.value));
    if (c.stored) {
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(read(c.attribute), static_cast<SQLULEN>(c.value));
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(first(), "HY024");
      EXPECT_EQ(d->bindType, 40);
      EXPECT_EQ(read(c.attribute), 40u);
    }
  }
}

// While the framework keeps its own row statuses, the row status attribute reads them; the
// operation arrays stay the application's.
TEST_F(AttrFixture, TheRowStatusAttributeReadsTheInternalArrayWhileOneIsInUse) {
  SQLUSMALLINT application[2] = {}, internal[2] = {}, operations[2] = {};
  ASSERT_EQ(set(SQL_ATTR_ROW_STATUS_PTR, w(application)), SQL_SUCCESS);
  ASSERT_EQ(set(SQL_ATTR_ROW_OPERATION_PTR, w(operations)), SQL_SUCCESS);
  // Put in place directly, as a fetch that needs its own statuses would. The application's pointer
  // stays stored in the descriptor and is merely hidden, so it shows again once this field is
  // null.
  stmt->internalRowStatus = internal;
  EXPECT_EQ(read(SQL_ATTR_ROW_STATUS_PTR), w(internal));
  EXPECT_EQ(read(SQL_ATTR_ROW_OPERATION_PTR), w(operations));
  // Also needed for lifetime: the array is local to this test, and the statement is deleted later,
  // in TearDown.
  stmt->internalRowStatus = nullptr;
  EXPECT_EQ(read(SQL_ATTR_ROW_STATUS_PTR), w(application));
}

// Statement attributes set on the connection become the defaults of new statements and reach the
// statements that exist, through the same rules.
TEST_F(AttrFixture, ConnectionDefaultsGoThroughTheSameNegotiation) {
  // Static is the only scrollable type on offer, so asking the connection for scrolling has one
  // possible outcome, both in its defaults and in the existing statement.
  offer(FO | ST, RO | VA);
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_CURSOR_SCROLLABLE, v(SQL_SCROLLABLE), 0), SQL_SUCCESS);
  EXPECT_EQ(h.conn->statementDefaults.cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  EXPECT_EQ(stmt->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  // The same answer a statement gives for a keyset size other than 0: a warning, and the old value
  // stays, here 0.
  EXPECT_EQ(h.conn->setConnectAttr(SQL_ATTR_KEYSET_SIZE, v(10), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(h.conn->statementDefaults.keysetSize, 0u);
  h.conn->statementDefaults.savedConcurrency = SQL_CONCUR_LOCK;  // never set there; cleared in any case
  // Made after the connection attributes were set, so its options come from the defaults and not
  // from being updated along with the existing statement.
  auto* later = make();
  EXPECT_EQ(later->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  EXPECT_EQ(later->options.savedConcurrency, 0u);
  EXPECT_EQ(later->options.concurrency, h.conn->statementDefaults.concurrency);
  delete later;
}

/* ---- descriptor handles ---- */

TEST_F(AttrFixture, ApplicationDescriptorHandlesAreCheckedBeforeTheyAreUsed) {
  auto* other = make();
  // A second, separate connection: its descriptor is a real one, but handles count only on the
  // connection they belong to.
  ScriptedHandles elsewhere;
  connectDirectly(elsewhere.conn);
  auto* foreign = new AppDescriptor(elsewhere.conn, false);
  auto* ardHandle = new AppDescriptor(h.conn, false);
  auto* apdHandle = new AppDescriptor(h.conn, false);
  // Not a descriptor at all: a tiny heap block, which AddressSanitizer would catch being read.
  std::unique_ptr<char[]> bogus(new char[1]);
  struct Case {
    const char* name;
    SQLINTEGER attribute;
    uintptr_t handle;
    const char* state;    // "" accepted
    uintptr_t expected;   // the current descriptor afterwards
  };
  BaseStatement* s = stmt;
  // The cases form one sequence on one statement, with no remake between them, so the expected
  // descriptor often comes from an earlier line. The errors differ by reason: HY017 for an
  // automatically allocated descriptor in a place that is not its own, HY024 for a handle that
  // this connection does not know. A refused handle leaves the current descriptor in place.
  const Case cases[] = {
      {"explicit ARD of this connection", SQL_ATTR_APP_ROW_DESC, w(ardHandle), "", w(ardHandle)},
      {"null gives the implicit ARD back", SQL_ATTR_APP_ROW_DESC, 0, "", w(s->implicitArd)},
      {"an explicit descriptor serves as APD", SQL_ATTR_APP_PARAM_DESC, w(apdHandle), "", w(apdHandle)},
      {"the own implicit APD", SQL_ATTR_APP_PARAM_DESC, w(s->implicitApd), "", w(s->implicitApd)},
      {"the same explicit one as ARD again", SQL_ATTR_APP_ROW_DESC, w(apdHandle), "", w(apdHandle)},
      {"the own implicit ARD", SQL_ATTR_APP_ROW_DESC, w(s->implicitArd), "", w(s->implicitArd)},
      {"the own implicit APD as ARD", SQL_ATTR_APP_ROW_DESC, w(s->implicitApd), "HY017", w(s->implicitArd)},
      {"another statement's implicit ARD", SQL_ATTR_APP_ROW_DESC, w(other->implicitArd), "HY017", w(s->implicitArd)},
      {"the own IRD", SQL_ATTR_APP_ROW_DESC, w(s->ird), "HY017", w(s->implicitArd)},
      {"another statement's IPD as APD", SQL_ATTR_APP_PARAM_DESC, w(other->ipd), "HY017", w(s->implicitApd)},
      {"another connection's explicit descriptor", SQL_ATTR_APP_ROW_DESC, w(foreign), "HY024", w(s->implicitArd)},
      {"no descriptor", SQL_ATTR_APP_PARAM_DESC, w(bogus.get()), "HY024", w(s->implicitApd)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case so that the mark seen afterwards was made by this call.
    stmt->operationFlags &= ~BaseStatement::OpCheckArdBindings;
    // A new ARD means a different one from before: accepting a handle is not enough, the current
    // descriptor has to change for the bindings to need another check.
    const uintptr_t before = c.attribute == SQL_ATTR_APP_ROW_DESC ? w(stmt->currentArd) : w(stmt->currentApd);
    EXPECT_EQ(set(c.attribute, c.handle), *c.state ? SQL_ERROR : SQL_SUCCESS);
    EXPECT_EQ(first(), c.state);
    EXPECT_EQ(read(c.attribute), c.expected);
    // A new ARD is checked again by the next fetch; anything else leaves the mark alone.
    const bool newArd = c.attribute == SQL_ATTR_APP_ROW_DESC && c.expected != before;
    EXPECT_EQ((stmt->operationFlags & BaseStatement::OpCheckArdBindings) != 0, newArd);
  }
  // The descriptor fields follow the descriptor in place.
  ASSERT_EQ(set(SQL_ATTR_APP_ROW_DESC, w(ardHandle)), SQL_SUCCESS);
  // The size goes to whichever ARD is current: the explicit one gets 7 while the hidden implicit
  // one keeps its 1, which is what the attribute reads again after the free.
  ASSERT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 7), SQL_SUCCESS);
  EXPECT_EQ(ardHandle->arraySize, 7u);
  EXPECT_EQ(static_cast<BaseAppDescriptor*>(stmt->implicitArd)->arraySize, 1u);
  // Freed, it gives the implicit one back: the attribute reads it.
  ASSERT_EQ(ardHandle->freeHandle(), SQL_SUCCESS);
  delete ardHandle;
  EXPECT_EQ(read(SQL_ATTR_APP_ROW_DESC), w(stmt->implicitArd));
  EXPECT_EQ(read(SQL_ATTR_ROW_ARRAY_SIZE), 1u);
  // By now the statement has its implicit descriptors back in both places, so nothing refers to
  // this one any more.
  delete apdHandle;
  delete foreign;
  delete other;
}

// An explicit ARD is put in place and its fields set while another thread frees it: the statement
// either used it before it went or finds its implicit ARD, never freed memory.  Every other round
// the handle is set while the free runs, else before it starts.
TEST_F(AttrFixture, AnExplicitArdFreedWhileItIsSetAndUsed) {
  // Set before remake(), so that the statement is created with threading already declared.
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  remake();
  for (int round = 0; round < 40; ++round) {
    auto* ard = new AppDescriptor(h.conn, false);
    const bool setFirst = round % 2 == 0;
    if (setFirst) {
      ASSERT_EQ(set(SQL_ATTR_APP_ROW_DESC, w(ard)), SQL_SUCCESS);
    }
    // The thread owns the descriptor from here on. This side may still pass its address as a
    // handle but must not look inside it, since it can be deleted at any moment.
    std::thread freer([ard] {
      ard->freeHandle();
      delete ard;
    });
    if (!setFirst) {
      // Both outcomes are right: the handle was accepted before the free, or it was already
      // unknown and gave HY024. No other error is allowed.
      const SQLRETURN rc = set(SQL_ATTR_APP_ROW_DESC, w(ard));
      EXPECT_TRUE(rc == SQL_SUCCESS || (rc == SQL_ERROR && first() == "HY024")) << rc << " " << first();
    }
    // The size lands in the explicit or the implicit ARD, depending on how far the free has got,
    // so return codes are checked and not values. EXPECT is used until the join: an ASSERT would
    // return while the thread is still joinable, and destroying it then ends the process.
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 3), SQL_SUCCESS);
      SQLULEN size = 0;
      EXPECT_EQ(get(SQL_ATTR_ROW_ARRAY_SIZE, &size), SQL_SUCCESS);
      EXPECT_NE(get(SQL_ATTR_APP_ROW_DESC, &size), SQL_ERROR);
    }
    freer.join();
    // After the join the free is complete, so whichever side won, the statement must have its
    // implicit ARD back.
    EXPECT_EQ(stmt->currentArd, stmt->implicitArd);
    // The loop may have left 3 in the implicit ARD; the next round starts from 1 again.
    ASSERT_EQ(set(SQL_ATTR_ROW_ARRAY_SIZE, 1), SQL_SUCCESS);
  }
}

// Two statements on two threads share one explicit ARD and set its fields through their
// attributes while each keeps its own block: the descriptor's fields are written under its lock,
// and neither statement's options reach the other.
TEST_F(AttrFixture, TwoStatementsOnTwoThreadsShareAnExplicitArd) {
  // As in the test above, threading is declared before the statements are created.
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  remake();
  auto* second = make();
  auto* shared = new AppDescriptor(h.conn, false);
  ASSERT_EQ(stmt->setStmtAttr(SQL_ATTR_APP_ROW_DESC, shared, 0), SQL_SUCCESS);
  ASSERT_EQ(second->setStmtAttr(SQL_ATTR_APP_ROW_DESC, shared, 0), SQL_SUCCESS);
  // Each thread works on its own statement; the descriptor is the one thing they share.
  auto work = [shared](BaseStatement* s, uintptr_t size, uintptr_t maxRows) {
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(s->setStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, v(size), 0), SQL_SUCCESS);
      EXPECT_EQ(s->setStmtAttr(SQL_ATTR_MAX_ROWS, v(maxRows), 0), SQL_SUCCESS);
      SQLULEN out = 0;
      EXPECT_EQ(s->getStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, &out, 0, nullptr), SQL_SUCCESS);
      // The other thread may have written between the set and this read, so either size is right.
      // Any other value would mean a torn or misplaced write.
      EXPECT_TRUE(out == 4 || out == 9) << out;
      EXPECT_EQ(s->getStmtAttr(SQL_ATTR_MAX_ROWS, &out, 0, nullptr), SQL_SUCCESS);
      // The row limit belongs to the statement's own block, so it must be exactly what this thread
      // has just set: 100 for one and 200 for the other.
      EXPECT_EQ(out, static_cast<SQLULEN>(maxRows));
      EXPECT_EQ(s->getStmtAttr(SQL_ATTR_APP_ROW_DESC, &out, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(out, static_cast<SQLULEN>(w(shared)));
    }
  };
  std::thread a(work, stmt, 4, 100), b(work, second, 9, 200);
  a.join();
  b.join();
  EXPECT_TRUE(shared->arraySize == 4 || shared->arraySize == 9);
  EXPECT_EQ(static_cast<BaseAppDescriptor*>(stmt->implicitArd)->arraySize, 1u);
  // Deleted while the shared descriptor still exists, which leaves one user; freeing the
  // descriptor then gives that statement its implicit ARD back.
  delete second;
  ASSERT_EQ(shared->freeHandle(), SQL_SUCCESS);
  delete shared;
  EXPECT_EQ(stmt->currentArd, stmt->implicitArd);
}

/* ---- the current row ---- */

struct RowCase {
  const char* name;
  SQLINTEGER attribute;
  uint32_t state;
  // The number of the rowset's first row, counted from 1. Zero means that nothing has been fetched
  // yet.
  SQLULEN rowsetStart;
  SQLUSMALLINT status;  // of the current row (index 2)
  SQLULEN useBookmarks;
  uint32_t staticMask;
  SQLRETURN rc;
  const char* sqlState;
  SQLULEN value;
  // False when the framework answers by itself or refuses before it gets to the core.
  bool core;  // the answer came from getStmtAttrCore
};

TEST_F(AttrFixture, RowNumberAndBookmarkNeedAValidCurrentRow) {
  // The row number is rowsetStart plus the zero-based rowIndex: 11 + 2 = 13, and 0x100000000 + 2
  // shows that it is not cut to 32 bits. Position is judged before row status, so a deleted row
  // without a result gives 24000 and not HY109. Updated rows and rows with a warning still count
  // as current; deleted, missing and failed ones do not.
  const RowCase cases[] = {
      {"row number before the first fetch", SQL_ATTR_ROW_NUMBER, BaseStatement::StateExecutedWithResult, 0,
       SQL_ROW_SUCCESS, 0, 0, SQL_ERROR, "24000", 0, false},
      {"row number without a result", SQL_ATTR_ROW_NUMBER, BaseStatement::StateExecuted, 11, SQL_ROW_DELETED, 0, 0,
       SQL_ERROR, "24000", 0, false},
      {"row number after the end", SQL_ATTR_ROW_NUMBER, BaseStatement::StateExecutedWithResult, kAllOnes,
       SQL_ROW_SUCCESS, 0, 0, SQL_ERROR, "24000", 0, false},
      {"row number of a deleted row", SQL_ATTR_ROW_NUMBER, BaseStatement::StateExecutedWithResult, 11,
       SQL_ROW_DELETED, 0, 0, SQL_ERROR, "HY109", 0, false},
      {"row number of a missing row", SQL_ATTR_ROW_NUMBER, BaseStatement::StateExecutedWithResult, 11, SQL_ROW_NOROW,
       0, 0, SQL_ERROR, "HY109", 0, false},
      {"row number of a failed row", SQL_ATTR_ROW_NUMBER, BaseStatement::StateExecutedWithResult, 11, SQL_ROW_ERROR,
       0, 0, SQL_ERROR, "HY109", 0, false},
      {"row number of an updated row", SQL_ATTR_ROW_NUMBER, BaseStatement::StateExecutedWithResult, 11,
       SQL_ROW_UPDATED, 0, 0, SQL_SUCCESS, "", 13, false},
      {"row number of a row fetched with a warning", SQL_ATTR_ROW_NUMBER, BaseStatement::StateExecutedWithResult,
       0x100000000ull, SQL_ROW_SUCCESS_WITH_INFO, 0, 0, SQL_SUCCESS, "", 0x100000002ull, false},
      {"bookmark with bookmarks off", SQL_GET_BOOKMARK, BaseStatement::StateExecutedWithResult, 11, SQL_ROW_SUCCESS,
       SQL_UB_OFF, 0x400000, SQL_ERROR, "HY011", 0, false},
      {"bookmark before the first fetch", SQL_GET_BOOKMARK, BaseStatement::StateExecutedWithResult, 0,
       SQL_ROW_SUCCESS, SQL_UB_ON, 0x400000, SQL_ERROR, "24000", 0, false},
      {"bookmark of a deleted row", SQL_GET_BOOKMARK, BaseStatement::StateExecutedWithResult, 11, SQL_ROW_DELETED,
       SQL_UB_ON, 0x400000, SQL_ERROR, "HY109", 0, false},
      {"emulated bookmark is the row number", SQL_GET_BOOKMARK, BaseStatement::StateExecutedWithResult, 11,
       SQL_ROW_SUCCESS, SQL_UB_ON, 0x400000, SQL_SUCCESS, "", 13, false},
      {"the source's bookmark is the core's", SQL_GET_BOOKMARK, BaseStatement::StateExecutedWithResult, 11,
       SQL_ROW_SUCCESS, SQL_UB_VARIABLE, 0x40, SQL_SUCCESS, "", 0, true},
  };
  SQLUSMALLINT statuses[4] = {};
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    remake();
    // The fetch fields are filled in by hand, as if a rowset had been fetched, so that each case
    // can reach its position without a driver.
    h.conn->cursorMasks[BaseConnection::MaskStatic] = c.staticMask;
    stmt->options.cursorType = SQL_CURSOR_STATIC;
    stmt->options.useBookmarks = c.useBookmarks;
    stmt->state = c.state;
    stmt->rowsetStart = c.rowsetStart;
    stmt->rowIndex = 2;
    stmt->positionedOnRow = true;
    // The other rows are all good, so a refusal can only come from the status at index 2.
    for (SQLUSMALLINT& status : statuses) status = SQL_ROW_SUCCESS;
    statuses[2] = c.status;
    stmt->fetchRowStatus = statuses;
    stmt->fetchRowStatusCapacity = 4;
    SQLULEN value = 0;
    EXPECT_EQ(get(c.attribute, &value), c.rc);
    EXPECT_EQ(first(), c.sqlState);
    // After an error the value is just the fill pattern from get(), so it is compared on success
    // alone. For the core's bookmark the expected 0 differs from that pattern and so had to be
    // written.
    if (c.rc == SQL_SUCCESS) {
      EXPECT_EQ(value, c.value);
    }
    const bool reachedCore = !stmt->calls.empty() && stmt->calls.back() == "get(" + std::to_string(c.attribute) + ")";
    EXPECT_EQ(reachedCore, c.core);
    // Detached before the statement is deleted: the last one lives until TearDown, when the array
    // is already gone.
    stmt->fetchRowStatus = nullptr;
    stmt->fetchRowStatusCapacity = 0;
  }
}

TEST_F(AttrFixture, RowNumberAndRowValidityFollowTheFetchFields) {
  SQLUSMALLINT statuses[3] = {SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_ADDED};
  // The first row is number 21, so index 1 is row 22, but until the cursor is positioned the
  // answer is 0 whatever these fields hold.
  stmt->rowsetStart = 21;
  stmt->rowIndex = 1;
  EXPECT_EQ(stmt->getRowNumber(), 0u) << "not positioned";
  stmt->positionedOnRow = true;
  EXPECT_EQ(stmt->getRowNumber(), 22u);
  // Without a status array every row counts as valid; outside the array's capacity too.
  EXPECT_TRUE(stmt->isCurrentRowValid());
  stmt->fetchRowStatus = statuses;
  stmt->fetchRowStatusCapacity = 3;
  EXPECT_FALSE(stmt->isCurrentRowValid());
  stmt->rowIndex = 2;
  EXPECT_TRUE(stmt->isCurrentRowValid());
  // One past the three entries: the capacity has to be checked before the array is read.
  stmt->rowIndex = 3;
  EXPECT_TRUE(stmt->isCurrentRowValid());
  stmt->fetchRowStatus = nullptr;
  stmt->fetchRowStatusCapacity = 0;
}

/* ---- SQLSetScrollOptions ---- */

TEST_F(AttrFixture, SetScrollOptionsTakesOnlyWhatTheSourceOffers) {
  struct Case {
    const char* name;
    SQLUSMALLINT concurrency;
    // Two meanings in one argument: zero or a negative constant names a cursor type, from
    // SQL_SCROLL_FORWARD_ONLY at 0 down to SQL_SCROLL_STATIC at -3, and a positive number is a
    // keyset size.
    SQLLEN keyset;
    uint32_t offered;
    uint32_t concurrencies;
    SQLRETURN rc;
    SQLULEN cursorType;
    SQLULEN keysetSize;
  };
  // Nothing is substituted here: what is not offered is an error with HYC00. A size above 1 needs
  // the mixed bit and gives a keyset cursor with that size; 1 and -4 are refused even when every
  // cursor type is offered. Concurrency 5 fails against a mask of 0xFFFF, so the value itself is
  // checked and not just its bit.
  const Case cases[] = {
      {"forward-only read-only", SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, FO, RO, SQL_SUCCESS,
       SQL_CURSOR_FORWARD_ONLY, 0},
      {"keyset-driven", SQL_CONCUR_LOCK, SQL_SCROLL_KEYSET_DRIVEN, KS, RO | LK, SQL_SUCCESS, SQL_CURSOR_KEYSET_DRIVEN,
       0},
      {"dynamic", SQL_CONCUR_ROWVER, SQL_SCROLL_DYNAMIC, DY, RV, SQL_SUCCESS, SQL_CURSOR_DYNAMIC, 0},
      {"static", SQL_CONCUR_VALUES, SQL_SCROLL_STATIC, ST, VA, SQL_SUCCESS, SQL_CURSOR_STATIC, 0},
      {"a keyset of 10 on a mixed source", SQL_CONCUR_READ_ONLY, 10, FO | MX, RO, SQL_SUCCESS,
       SQL_CURSOR_KEYSET_DRIVEN, 10},
      {"a keyset of 2 on a mixed source", SQL_CONCUR_READ_ONLY, 2, MX, RO, SQL_SUCCESS, SQL_CURSOR_KEYSET_DRIVEN, 2},
      {"a keyset of 1", SQL_CONCUR_READ_ONLY, 1, FO | KS | DY | MX | ST, RO, SQL_ERROR, 0, 0},
      {"below static", SQL_CONCUR_READ_ONLY, -4, FO | KS | DY | MX | ST, RO, SQL_ERROR, 0, 0},
      {"a keyset of 10 without the mixed bit", SQL_CONCUR_READ_ONLY, 10, FO | KS | DY | ST, RO, SQL_ERROR, 0, 0},
      {"static not offered", SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, FO | KS, RO, SQL_ERROR, 0, 0},
      {"forward-only not offered", SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, KS, RO, SQL_ERROR, 0, 0},
      {"lock not offered", SQL_CONCUR_LOCK, SQL_SCROLL_FORWARD_ONLY, FO, RO | RV | VA, SQL_ERROR, 0, 0},
      {"concurrency 0", 0, SQL_SCROLL_FORWARD_ONLY, FO, RO | LK | RV | VA, SQL_ERROR, 0, 0},
      {"concurrency 5", 5, SQL_SCROLL_FORWARD_ONLY, FO, 0xFFFF, SQL_ERROR, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remake();
    offer(c.offered, c.concurrencies);
    // Values that no successful case expects, so success has to overwrite both, with a keyset size
    // of 0 where a cursor type was named, and failure has to leave both alone.
    stmt->options.keysetSize = 99;
    stmt->options.cursorType = SQL_CURSOR_DYNAMIC;
    const StatementOptions before = stmt->options;
    // The rowset size of 17 is stored twice on success, in the statement's options and as the
    // array size of the current ARD.
    EXPECT_EQ(stmt->setScrollOptions(c.concurrency, c.keyset, 17), c.rc);
    auto* ard = static_cast<BaseAppDescriptor*>(stmt->currentArd);
    if (c.rc == SQL_SUCCESS) {
      EXPECT_EQ(first(), "");
      EXPECT_EQ(stmt->options.cursorType, c.cursorType);
      EXPECT_EQ(stmt->options.keysetSize, c.keysetSize);
      EXPECT_EQ(stmt->options.concurrency, c.concurrency);
      EXPECT_EQ(stmt->options.rowsetSize, 17u);
      EXPECT_EQ(ard->arraySize, 17u);
      EXPECT_EQ(read(SQL_ATTR_KEYSET_SIZE), c.keysetSize);
    } else {
      EXPECT_EQ(first(), "HYC00");
      // All or nothing: a good cursor type must not be stored when the concurrency is refused, nor
      // the other way round.
      EXPECT_EQ(std::memcmp(&before, &stmt->options, sizeof before), 0);
      EXPECT_EQ(ard->arraySize, 1u);
    }
  }
}

/* ---- the row count and XML attributes ---- */

TEST_F(AttrFixture, TheResultRowCountIsWrittenAsAnSqlLen) {
  stmt->result.rows.resize(3);
  EXPECT_EQ(set(kResultRowCount, 0), SQL_ERROR);
  EXPECT_EQ(first(), "HY009");
  // The null pointer is refused before any counting starts, since counting may be costly and the
  // result would have nowhere to go.
  EXPECT_TRUE(stmt->calls.empty() || stmt->calls.back() != "findRowCount");
  unsigned char buffer[2 * sizeof(SQLLEN)];
  std::memset(buffer, 0xAB, sizeof buffer);
  EXPECT_EQ(stmt->setStmtAttr(kResultRowCount, buffer, 0), SQL_SUCCESS);
  SQLLEN count = 0;
  std::memcpy(&count, buffer, sizeof count);
  EXPECT_EQ(count, 3);
  // The first byte past the SQLLEN is still the fill pattern, so the write was no wider than that.
  EXPECT_EQ(buffer[sizeof(SQLLEN)], 0xAB);
  // Counted once and cached.
  stmt->result.rows.resize(5);
  // The result now holds 5 rows, so an answer of 3 has to come from the cached count.
  EXPECT_EQ(stmt->setStmtAttr(kResultRowCount, &count, 0), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(std::count(stmt->calls.begin(), stmt->calls.end(), "findRowCount"), 1);
  // A count that cannot be found fails the call.
  stmt->resultRowCount = -1;
  // With the cache reset to -1 the count has to be looked for again, and this makes that step
  // fail.
  stmt->failing = {"findRowCount"};
  count = 77;
  EXPECT_EQ(stmt->setStmtAttr(kResultRowCount, &count, 0), SQL_ERROR);
  EXPECT_EQ(first(), "HY000");
  // The application's variable keeps its 77: a failed call writes nothing through the pointer.
  EXPECT_EQ(count, 77);
}

TEST_F(AttrFixture, XmlPersistenceNeedsTheStaticCursorAndAnOpenResult) {
  const std::u16string file = u"/tmp/result.xml";
  auto* name = const_cast<char16_t*>(file.c_str());
  struct Case {
    SQLULEN cursorType;
    uint32_t state;
    const char* sqlState;
  };
  // The cursor type is judged before the state: a keyset cursor on a prepared statement gives
  // HY000 rather than 24000. An executed statement is accepted even without the result state.
  const Case cases[] = {{SQL_CURSOR_FORWARD_ONLY, BaseStatement::StateExecutedWithResult, "HY000"},
                        {SQL_CURSOR_KEYSET_DRIVEN, BaseStatement::StatePrepared, "HY000"},
                        {SQL_CURSOR_STATIC, BaseStatement::StatePrepared, "24000"},
                        {SQL_CURSOR_STATIC, BaseStatement::StateAllocated, "24000"},
                        {SQL_CURSOR_STATIC, BaseStatement::StateExecuted, ""},
                        {SQL_CURSOR_STATIC, BaseStatement::StateExecutedWithResult, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cursorType) + " in state " + std::to_string(c.state));
    remake();
    stmt->options.cursorType = c.cursorType;
    stmt->state = c.state;
    const SQLRETURN expected = *c.sqlState ? SQL_ERROR : SQL_SUCCESS;
    EXPECT_EQ(stmt->setStmtAttr(kPersistXml, name, SQL_NTS), expected);
    EXPECT_EQ(first(), c.sqlState);
    EXPECT_EQ(stmt->savedTo, *c.sqlState ? u"" : file);
    if (std::string(c.sqlState) == "HY000") {
      EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"XML persistence when using driver's static cursors"),
                std::u16string::npos);
    }
    // The format passes the same two checks as the save, and a refused one leaves the initial 1 in
    // place.
    EXPECT_EQ(set(kPersistXmlFormat, 2), expected);
    EXPECT_EQ(first(), c.sqlState);
    EXPECT_EQ(stmt->xmlFormat, *c.sqlState ? 1u : 2u);
  }
  // Only the two formats; the framework itself has no writer.
  EXPECT_EQ(set(kPersistXmlFormat, 3), SQL_ERROR);
  EXPECT_EQ(first(), "HY024");
  EXPECT_EQ(stmt->xmlFormat, 2u);
  // A name that is not there, or of a length that is none, never reaches the save.
  stmt->savedTo.clear();
  EXPECT_EQ(stmt->setStmtAttr(kPersistXml, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(first(), "HY009");
  // SQL_NTS is the one negative length that is accepted.
  EXPECT_EQ(stmt->setStmtAttr(kPersistXml, name, -5), SQL_ERROR);
  EXPECT_EQ(first(), "HY090");
  EXPECT_EQ(stmt->savedTo, u"");
  // The length is in bytes: an odd one splits a unit, and the save takes no file of it.
  stmt->useFrameworkSave = true;
  // Unlike the two calls above, this one does reach the save: the attribute lets 9 bytes through,
  // the recorder notes "/tmp", and the framework's own save answers HY090.
  EXPECT_EQ(stmt->setStmtAttr(kPersistXml, name, 9), SQL_ERROR);
  EXPECT_EQ(stmt->savedTo, u"/tmp");
  EXPECT_EQ(first(), "HY090");
}

/* ---- allocation failures ---- */

// A substitution whose warning cannot be recorded is not stored: the application is told of the
// failure and the block is as it was, never a changed value reported as plain success.
TEST(StmtAttrAllocation, ASubstitutionIsStoredOnlyWithItsWarning) {
  struct Case {
    SQLINTEGER attribute;
    uintptr_t value;
    // Takes the statement as an argument because every pass builds a new one.
    std::function<SQLULEN(RecordingStatement*)> kept;
    SQLULEN substituted;
  };
  const Case cases[] = {
      {SQL_ATTR_PARAMSET_SIZE, 70000,
       [](RecordingStatement* s) { return static_cast<BaseAppDescriptor*>(s->currentApd)->arraySize; }, 65535},
      {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, [](RecordingStatement* s) { return s->options.cursorType; },
       SQL_CURSOR_KEYSET_DRIVEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // Shared by the three lambdas below: the first fills them, the second makes the call under
    // test, the third checks and deletes. They are plain pointers because their contents are
    // replaced in each pass.
    ScriptedHandles* h = nullptr;
    RecordingStatement* stmt = nullptr;
    SQLULEN old = 0;
    SQLRETURN rc = SQL_SUCCESS;
    const int allocations = hxtest::AllocationStep::throughEvery(
        [&] {
          h = new ScriptedHandles();
          connectDirectly(h->conn);
          stmt = new RecordingStatement(h->conn);
          ASSERT_EQ(stmt->init(), 0);
          // Read after init and before the call, as the value a failed call has to leave behind.
          old = c.kept(stmt);
        },
        [&] { rc = stmt->setStmtAttr(c.attribute, v(c.value), 0); },
        [&](bool failed) {
          // Judged by the return code, not by whether an allocation failed: surviving a failure is
          // fine as long as the value and its warning are both there. Plain SQL_SUCCESS falls into
          // the other branch and fails.
          if (rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(c.kept(stmt), c.substituted);
            EXPECT_EQ(stateOf(stmt->diagnostics, 1), "01S02");
          } else {
            // An error is acceptable only when an allocation really failed; the undisturbed pass
            // has to end with the substitution.
            EXPECT_TRUE(failed);
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(c.kept(stmt), old);
            EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY001");
          }
          // The statement goes first, because it refers to the connection that h holds.
          delete stmt;
          delete h;
        });
    // If the call never allocated, no failure would have been tried and the test would prove
    // nothing.
    EXPECT_GT(allocations, 0);
  }
}

}  // namespace
