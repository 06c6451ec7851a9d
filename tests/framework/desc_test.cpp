// Descriptors and descriptor records: defaults, copying between kinds, display sizes, bind-offset
// arithmetic with SQLLEN indicators, the field matrix of SQLGetDescField/SQLSetDescField per
// descriptor kind, SQLGetDescRec/SQLSetDescRec, SQLCopyDesc, interval type consistency, text cut
// to the caller's buffer, allocation failure through every allocation, and one descriptor shared
// by statements on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"

namespace {

using fwtest::Handles;
using fwtest::stateOf;

// A statement whose state and describe step the tests choose; it owns the four implicit
// descriptors as the statement core will.
class DescStatement : public BaseStatement {
 public:
  explicit DescStatement(BaseConnection* owner) : BaseStatement(owner) {
    ard = new AppDescriptor(owner, true);
    apd = new AppDescriptor(owner, true);
    apd->implicitApd = 1;
    ird = new DefaultIRDDescriptor(this);
    ipd = new DefaultIPDDescriptor(this);
    // The statement is on its connection's list already, where a detaching descriptor reads
    // these under the connection lock.
    RtCritSecGuard guard(owner->connectionLock);
    implicitArd = currentArd = ard;
    implicitApd = currentApd = apd;
  }
  ~DescStatement() override {
    delete ard;
    delete apd;
    delete ird;
    delete ipd;
  }
  int countResultColumns() override {
    ++describes;
    if (onDescribe) onDescribe();
    if (failDescribe) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    return 0;
  }
  int getDriverColAttribute(SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value, SQLINTEGER length,
                            SQLINTEGER* out, SQLLEN* numeric) override {
    driverFields.push_back(field);
    if (field == 2000) {
      if (value != nullptr) *static_cast<SQLINTEGER*>(value) = 4242 + rec;
      return 0;
    }
    return BaseStatement::getDriverColAttribute(rec, field, value, length, out, numeric);
  }
  AppDescriptor* ard;
  AppDescriptor* apd;
  DefaultIRDDescriptor* ird;
  DefaultIPDDescriptor* ipd;
  int describes = 0;
  int failDescribe = 0;
  std::function<void()> onDescribe;
  std::vector<int> driverFields;
};

struct DescFixture : ::testing::Test {
  DescFixture() {
    stmt = new DescStatement(h.conn);
    stmt->state = BaseStatement::StatePrepared;
  }
  ~DescFixture() override { delete stmt; }
  // The SQLSTATE of the descriptor's first diagnostic, or "" without one.
  static std::string state(BaseDescriptor* d) { return d->diagnostics.diagCount() > 0 ? stateOf(d->diagnostics, 1) : ""; }
  Handles h;
  DescStatement* stmt;
};

SQLPOINTER asPtr(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(v)); }

SQLSMALLINT getSmall(BaseDescriptor* d, SQLSMALLINT rec, SQLSMALLINT field) {
  SQLSMALLINT v = -12345;
  EXPECT_TRUE(SQL_SUCCEEDED(d->getDescField(rec, field, &v, 0, nullptr))) << "field " << field;
  return v;
}

/* ---------------------------------------------------------------- records */

TEST_F(DescFixture, FreshRecordsCarryTheirDefaults) {
  AppDescRecord app(stmt->ard);
  EXPECT_EQ(app.type, SQL_C_DEFAULT);
  EXPECT_EQ(app.conciseType, SQL_C_DEFAULT);
  EXPECT_EQ(app.intervalPrecision, 2);
  BaseIRDRecord ird(stmt->ird);
  EXPECT_EQ(static_cast<SQLLEN>(ird.length), -11);
  BaseIPDRecord ipd(stmt->ipd, 4);
  EXPECT_EQ(ipd.paramType, SQL_PARAM_INPUT);
  EXPECT_EQ(ipd.effectiveParamType, SQL_PARAM_INPUT);
  EXPECT_EQ(ipd.recordNumber, 4);
  BaseCofCRecord cofc(nullptr);
  EXPECT_EQ(cofc.recordNumber, -1);
  // Through the descriptors: record 0 of a fresh ARD and of a fresh IPD.
  EXPECT_EQ(getSmall(stmt->ard, 0, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
  SQLINTEGER precision = 0;
  ASSERT_EQ(stmt->ard->getDescField(0, SQL_DESC_DATETIME_INTERVAL_PRECISION, &precision, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(precision, 2);
  EXPECT_EQ(getSmall(stmt->ipd, 0, SQL_DESC_PARAMETER_TYPE), SQL_PARAM_INPUT);
}

TEST_F(DescFixture, DisplaySizeByType) {
  struct Case {
    int16_t type;
    SQLULEN length;
    int16_t precision;
    int16_t scale;
    SQLINTEGER intervalPrecision;
    uint8_t flags;
    SQLLEN expected;
  };
  const Case cases[] = {
      {SQL_VARCHAR, 40, 0, 0, 0, 0, 40},
      {SQL_GUID, 36, 0, 0, 0, 0, 36},
      {SQL_BIT, 0, 0, 0, 0, 0, 1},
      {SQL_TINYINT, 0, 0, 0, 0, 0, 4},
      {SQL_TINYINT, 0, 0, 0, 0, BaseDescRecord::FlagUnsigned, 3},
      {SQL_SMALLINT, 0, 0, 0, 0, 0, 6},
      {SQL_INTEGER, 0, 0, 0, 0, BaseDescRecord::FlagUnsigned, 10},
      {SQL_BIGINT, 0, 0, 0, 0, 0, 20},
      {SQL_VARBINARY, 10, 0, 0, 0, 0, 20},
      {SQL_VARBINARY, 1073741824, 0, 0, 0, 0, 2147483647},
      {SQL_DECIMAL, 0, 10, 2, 0, 0, 12},
      {SQL_DECIMAL, 0, 10, -2, 0, 0, 13},
      {SQL_DECIMAL, 0, 10, 0, 0, BaseDescRecord::FlagNoSignPosition, 10},
      {SQL_REAL, 0, 0, 0, 0, 0, 13},
      {SQL_DOUBLE, 0, 0, 0, 0, 0, 22},
      {SQL_TYPE_DATE, 0, 0, 0, 0, 0, 10},
      {SQL_TYPE_TIME, 0, 0, 3, 0, 0, 12},
      {SQL_TYPE_TIMESTAMP, 0, 0, 0, 0, 0, 19},
      {SQL_TYPE_TIMESTAMP, 0, 0, 6, 0, 0, 26},
      {SQL_INTERVAL_MONTH, 0, 0, 0, 5, 0, 5},
      {SQL_INTERVAL_SECOND, 0, 0, 3, 2, 0, 6},
      {SQL_INTERVAL_YEAR_TO_MONTH, 0, 0, 0, 2, 0, 5},
      {SQL_INTERVAL_DAY_TO_MINUTE, 0, 0, 0, 2, 0, 8},
      {SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 0, 2, 0, 11},
      {SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 6, 2, 0, 18},
      {SQL_INTERVAL_HOUR_TO_SECOND, 0, 0, 2, 2, 0, 11},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 0, 0, 2, 0, 5},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 0, 1, 2, 0, 7},
  };
  for (const Case& c : cases) {
    BaseIRDRecord r(stmt->ird);
    r.type = c.type;
    r.length = c.length;
    r.precision = c.precision;
    r.scale = c.scale;
    r.intervalPrecision = c.intervalPrecision;
    r.attrFlags = c.flags;
    EXPECT_EQ(r.getDisplaySize(), c.expected) << "type " << c.type << " scale " << c.scale;
  }
}

TEST_F(DescFixture, CopyFromFollowsTheSourceKind) {
  int data = 0;
  SQLLEN indicator = 0;
  // An IRD timestamp with a negative scale arrives in an ARD record with scale 0, and the ARD's
  // own pointers stay.
  BaseIRDRecord ird(stmt->ird);
  ird.type = SQL_TYPE_TIMESTAMP;
  ird.scale = -1;
  ird.precision = 19;
  ASSERT_EQ(ird.setName(u"col", 3), 0);
  ird.attrFlags = BaseDescRecord::FlagCaseSensitive;
  AppDescRecord app(stmt->ard);
  app.dataPtr = &data;
  app.indicatorPtr = &indicator;
  ASSERT_EQ(app.copyFrom(&ird), 0);
  EXPECT_EQ(app.scale, 0);
  EXPECT_EQ(app.conciseType, SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(app.dataPtr, &data);
  EXPECT_EQ(app.indicatorPtr, &indicator);
  EXPECT_EQ(app.attrFlags, 0);
  EXPECT_EQ(std::u16string(app.name.z()), u"col");
  // Application to application keeps data and indicator pointers and only the application bit.
  AppDescRecord other(stmt->ard);
  app.attrFlags = BaseDescRecord::FlagApplicationOnly | BaseDescRecord::FlagUnsigned;
  ASSERT_EQ(other.copyFrom(&app), 0);
  EXPECT_EQ(other.dataPtr, &data);
  EXPECT_EQ(other.indicatorPtr, &indicator);
  EXPECT_EQ(other.attrFlags, BaseDescRecord::FlagApplicationOnly);
  // From an IPD: its parameter precision and scale.
  BaseIPDRecord ipd(stmt->ipd, 2);
  ipd.type = SQL_DECIMAL;
  ipd.precision = 1;
  ipd.paramPrecision = 12;
  ipd.paramScale = 3;
  ipd.paramType = SQL_PARAM_OUTPUT;
  BaseIPDRecord target(stmt->ipd, 7);
  ASSERT_EQ(target.copyFrom(&ipd), 0);
  EXPECT_EQ(target.precision, 12);
  EXPECT_EQ(target.paramScale, 3);
  EXPECT_EQ(target.paramType, SQL_PARAM_OUTPUT);
  EXPECT_EQ(target.recordNumber, 2);
  // From an application record into an IPD record: input parameter, no flags.
  ASSERT_EQ(target.copyFrom(&app), 0);
  EXPECT_EQ(target.paramType, SQL_PARAM_INPUT);
  EXPECT_EQ(target.attrFlags, 0);
}

TEST_F(DescFixture, CopyFromSharesOrCopiesTheTypeInformation) {
  TypeInfoBlock shared{};
  char16_t typeName[] = u"VARCHAR2";
  shared.typeName = typeName;
  BaseIRDRecord source(stmt->ird);
  source.shareTypeInfo(&shared);
  BaseIRDRecord target(stmt->ird);
  ASSERT_EQ(target.copyFrom(&source), 0);
  EXPECT_EQ(target.typeInfo, &shared);
  EXPECT_EQ(target.typeInfoOwned, 0);
  // A new type name goes into a private copy; the shared block is untouched.
  ASSERT_EQ(target.setTypeName(u"TEXT", 4), 0);
  EXPECT_NE(target.typeInfo, &shared);
  EXPECT_EQ(target.typeInfoOwned, 1);
  EXPECT_EQ(std::u16string(target.typeInfo->typeName), u"TEXT");
  EXPECT_EQ(std::u16string(shared.typeName), u"VARCHAR2");
  BaseIRDRecord third(stmt->ird);
  ASSERT_EQ(third.copyFrom(&target), 0);
  EXPECT_NE(third.typeInfo, target.typeInfo);
  EXPECT_EQ(third.typeInfoOwned, 1);
  EXPECT_EQ(std::u16string(third.typeInfo->typeName), u"TEXT");
}

// A shared type information block belongs to its connection's type table, which goes with that
// connection: a record of another connection's descriptor that copies it holds a copy of its own.
TEST_F(DescFixture, TypeInformationCopiedAcrossConnectionsIsPrivate) {
  Handles other;
  DescStatement source(other.conn);
  source.state = BaseStatement::StatePrepared;
  TypeInfoBlock model{};
  char16_t modelName[] = u"NUMBER";
  model.typeName = modelName;
  TypeInfoBlock* table = typeInfoCopy(&model);  // a block of the other connection's type table
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(source.ird->setHighestRecord(1), 0);
  auto* column = static_cast<BaseIRDRecord*>(source.ird->recordAt(1));
  column->type = SQL_NUMERIC;
  column->shareTypeInfo(table);
  // Same connection: shared.  Another connection: a private copy.
  DescStatement sibling(other.conn);
  ASSERT_EQ(sibling.ipd->copyDesc(source.ird), SQL_SUCCESS);
  EXPECT_EQ(static_cast<BaseIPDRecord*>(sibling.ipd->recordAt(1))->typeInfo, table);
  ASSERT_EQ(stmt->ipd->copyDesc(source.ird), SQL_SUCCESS);
  auto* copied = static_cast<BaseIPDRecord*>(stmt->ipd->recordAt(1));
  EXPECT_NE(copied->typeInfo, table);
  EXPECT_EQ(copied->typeInfoOwned, 1);
  // The other connection's table goes; this connection's IPD still answers its type name.
  column->shareTypeInfo(nullptr);
  static_cast<BaseIPDRecord*>(sibling.ipd->recordAt(1))->shareTypeInfo(nullptr);
  typeInfoFree(table);
  char16_t name[16] = {};
  SQLINTEGER length = 0;
  ASSERT_EQ(stmt->ipd->getDescField(1, SQL_DESC_TYPE_NAME, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"NUMBER");
  EXPECT_EQ(length, 12);
}

TEST_F(DescFixture, BindOffsetsStrideIndicatorsBySqlLen) {
  static_assert(sizeof(SQLLEN) == 8, "unixODBC on 64-bit Linux");
  alignas(8) static char area[4096];
  SQLLEN offset = 100;
  stmt->ard->bindOffsetPtr = &offset;
  struct Case {
    SQLINTEGER bindType;
    SQLULEN row;
    SQLLEN octetLength;
    SQLLEN dataMove;
    SQLLEN elementMove;
  };
  const Case cases[] = {
      {SQL_BIND_BY_COLUMN, 3, 10, 130, 124},  // 3 x 10 + 100; 3 x sizeof(SQLLEN) + 100
      {SQL_BIND_BY_COLUMN, 0, 10, 100, 100},
      {48, 2, 10, 196, 196},                  // row-wise: 2 x 48 + 100 for all three
  };
  for (const Case& c : cases) {
    AppDescRecord r(stmt->ard);
    r.dataPtr = area;
    r.indicatorPtr = reinterpret_cast<SQLLEN*>(area + 1024);
    r.octetLengthPtr = reinterpret_cast<SQLLEN*>(area + 2048);
    r.octetLength = c.octetLength;
    r.applyBindOffset(c.bindType, c.row);
    EXPECT_EQ(static_cast<char*>(r.dataPtr) - area, c.dataMove);
    EXPECT_EQ(reinterpret_cast<char*>(r.indicatorPtr) - (area + 1024), c.elementMove);
    EXPECT_EQ(reinterpret_cast<char*>(r.octetLengthPtr) - (area + 2048), c.elementMove);
    r.removeBindOffset(c.bindType, c.row);
    EXPECT_EQ(r.dataPtr, static_cast<void*>(area));
    EXPECT_EQ(reinterpret_cast<char*>(r.indicatorPtr), area + 1024);
    EXPECT_EQ(reinterpret_cast<char*>(r.octetLengthPtr), area + 2048);
  }
  // Null indicator and length pointers stay null; row 0 without an offset changes nothing.
  stmt->ard->bindOffsetPtr = nullptr;
  AppDescRecord r(stmt->ard);
  r.dataPtr = area;
  r.octetLength = 10;
  r.applyBindOffset(SQL_BIND_BY_COLUMN, 0);
  EXPECT_EQ(r.dataPtr, static_cast<void*>(area));
  r.applyBindOffset(SQL_BIND_BY_COLUMN, 2);
  EXPECT_EQ(static_cast<char*>(r.dataPtr) - area, 20);
  EXPECT_EQ(r.indicatorPtr, nullptr);
  EXPECT_EQ(r.octetLengthPtr, nullptr);
  // One row on, column-wise: the data by its octet length, indicators by one SQLLEN.
  AppDescRecord step(stmt->ard);
  step.dataPtr = area;
  step.indicatorPtr = reinterpret_cast<SQLLEN*>(area + 1024);
  step.octetLength = 12;
  step.saveAndAdvanceRow(0);
  EXPECT_EQ(static_cast<char*>(step.dataPtr) - area, 12);
  EXPECT_EQ(step.indicatorPtr, reinterpret_cast<SQLLEN*>(area + 1024) + 1);
  step.advanceRow(32);
  EXPECT_EQ(static_cast<char*>(step.dataPtr) - area, 44);
  step.restorePointers();
  EXPECT_EQ(step.dataPtr, static_cast<void*>(area));
  step.saveAndShiftPointers(5);
  EXPECT_EQ(reinterpret_cast<char*>(step.indicatorPtr), area + 1029);
  step.restorePointers();
  EXPECT_EQ(reinterpret_cast<char*>(step.indicatorPtr), area + 1024);
}

// An application may store any value at SQL_DESC_BIND_OFFSET_PTR: moving the pointers there and
// back must give exactly the pointers bound, with no arithmetic that overflows on the way.
TEST_F(DescFixture, BindOffsetsOfAnyValueComeBackExactly) {
  alignas(8) static char area[64];
  struct Case {
    SQLINTEGER bindType;
    SQLULEN row;
    SQLLEN offset;
  };
  const Case cases[] = {
      {SQL_BIND_BY_COLUMN, 0, INT64_MIN},
      {SQL_BIND_BY_COLUMN, 1, INT64_MIN},
      {SQL_BIND_BY_COLUMN, 0, INT64_MAX},
      {24, 0, INT64_MIN},
      {24, 3, -1},
      {-8, 2, INT64_MIN + 16},  // a row size that wraps to the most negative step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    SQLLEN offset = c.offset;
    stmt->ard->bindOffsetPtr = &offset;
    AppDescRecord r(stmt->ard);
    r.dataPtr = area;
    r.indicatorPtr = reinterpret_cast<SQLLEN*>(area + 16);
    r.octetLengthPtr = reinterpret_cast<SQLLEN*>(area + 32);
    r.octetLength = 8;
    r.applyBindOffset(c.bindType, c.row);
    r.removeBindOffset(c.bindType, c.row);
    EXPECT_EQ(r.dataPtr, static_cast<void*>(area));
    EXPECT_EQ(reinterpret_cast<char*>(r.indicatorPtr), area + 16);
    EXPECT_EQ(reinterpret_cast<char*>(r.octetLengthPtr), area + 32);
  }
  stmt->ard->bindOffsetPtr = nullptr;
}

TEST_F(DescFixture, IpdRecordAnswersFromTheApdRecordOfItsNumber) {
  SQLINTEGER value = 7;
  SQLLEN indicator = 0;
  ASSERT_EQ(stmt->apd->setDescRec(2, SQL_C_DEFAULT, 0, 4, 0, 0, &value, &indicator, &indicator), SQL_SUCCESS);
  ASSERT_EQ(stmt->ipd->setDescField(2, SQL_DESC_CONCISE_TYPE, asPtr(SQL_INTEGER), 0), SQL_SUCCESS);
  auto* ipd = static_cast<BaseIPDRecord*>(stmt->ipd->recordAt(2));
  EXPECT_EQ(ipd->getCType(), SQL_C_LONG);
  EXPECT_EQ(ipd->getDataPtr(), &value);
  EXPECT_EQ(ipd->getIndicatorPtr(), &indicator);
  EXPECT_EQ(ipd->getBufferLength(), 4);
  // Wide types default to narrow characters when the connection asks for it.
  ASSERT_EQ(stmt->ipd->setDescField(2, SQL_DESC_CONCISE_TYPE, asPtr(SQL_WVARCHAR), 0), SQL_SUCCESS);
  EXPECT_EQ(ipd->getCType(), SQL_C_WCHAR);
  h.conn->flagsA |= BaseConnection::AnsiApplication;
  EXPECT_EQ(ipd->getCType(), SQL_C_CHAR);
  // An explicit C type is answered as it is; a parameter without an APD record has none.
  ASSERT_EQ(stmt->apd->setDescField(2, SQL_DESC_CONCISE_TYPE, asPtr(SQL_C_SSHORT), 0), SQL_SUCCESS);
  EXPECT_EQ(ipd->getCType(), SQL_C_SSHORT);
  ASSERT_EQ(stmt->ipd->setDescField(5, SQL_DESC_CONCISE_TYPE, asPtr(SQL_INTEGER), 0), SQL_SUCCESS);
  EXPECT_EQ(static_cast<BaseIPDRecord*>(stmt->ipd->recordAt(5))->getDataPtr(), nullptr);
}

/* ---------------------------------------------------------------- the field matrix */

enum Outcome { Ok, H091, H016 };

// What each descriptor kind does with a request for each field, as ODBC and the driver's
// descriptor rules define it (written out here, not taken from the implementation).
struct MatrixRow {
  SQLSMALLINT field;
  Outcome getArd, getIrd, getIpd;
  Outcome setArd, setIrd, setIpd;
};

const MatrixRow kMatrix[] = {
    {SQL_DESC_ARRAY_SIZE, Ok, H091, H091, Ok, H016, H091},
    {SQL_DESC_ARRAY_STATUS_PTR, Ok, Ok, Ok, Ok, Ok, Ok},
    {SQL_DESC_BIND_OFFSET_PTR, Ok, H091, H091, Ok, H016, H091},
    {SQL_DESC_BIND_TYPE, Ok, H091, H091, Ok, H016, H091},
    {SQL_DESC_ROWS_PROCESSED_PTR, H091, Ok, Ok, H091, Ok, Ok},
    {SQL_DESC_COUNT, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_ALLOC_TYPE, Ok, Ok, Ok, H091, H016, H091},
    {SQL_DESC_CONCISE_TYPE, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_TYPE, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_LENGTH, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_OCTET_LENGTH_PTR, Ok, H091, H091, Ok, H016, H091},
    {SQL_DESC_PRECISION, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_SCALE, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_DATETIME_INTERVAL_CODE, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_NULLABLE, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_INDICATOR_PTR, Ok, H091, H091, Ok, H016, H091},
    {SQL_DESC_DATA_PTR, Ok, H091, H091, Ok, H016, Ok},
    {SQL_DESC_NAME, Ok, Ok, Ok, H091, H016, Ok},
    {SQL_DESC_UNNAMED, H091, Ok, Ok, H091, H016, Ok},
    {SQL_DESC_OCTET_LENGTH, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, Ok, Ok, Ok, Ok, H016, Ok},
    {SQL_DESC_NUM_PREC_RADIX, Ok, Ok, Ok, H091, H016, H091},
    {SQL_DESC_DISPLAY_SIZE, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_UNSIGNED, H091, Ok, Ok, H091, H016, H091},
    {SQL_DESC_FIXED_PREC_SCALE, H091, Ok, Ok, H091, H016, H091},
    {SQL_DESC_CASE_SENSITIVE, H091, Ok, Ok, H091, H016, H091},
    {SQL_DESC_ROWVER, H091, Ok, Ok, H091, H016, H091},
    {SQL_DESC_TYPE_NAME, H091, Ok, Ok, H091, H016, H091},
    {SQL_DESC_LOCAL_TYPE_NAME, H091, Ok, Ok, H091, H016, H091},
    {SQL_DESC_PARAMETER_TYPE, H091, H091, Ok, H091, H016, Ok},
    {SQL_DESC_AUTO_UNIQUE_VALUE, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_UPDATABLE, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_SEARCHABLE, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_TABLE_NAME, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_BASE_TABLE_NAME, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_SCHEMA_NAME, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_CATALOG_NAME, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_LABEL, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_BASE_COLUMN_NAME, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_LITERAL_PREFIX, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_LITERAL_SUFFIX, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_MAXIMUM_SCALE, H091, Ok, H091, H091, H016, H091},
    {SQL_DESC_MINIMUM_SCALE, H091, Ok, H091, H091, H016, H091},
    {FW_DESC_KEY_COLUMN, H091, Ok, H091, H091, H016, H091},
    {9999, H091, H091, H091, H091, H016, H091},  // no such field (the IRD asks its statement)
};

std::string outcomeOf(SQLRETURN rc, BaseDescriptor* d) {
  if (SQL_SUCCEEDED(rc)) return "ok";
  return d->diagnostics.diagCount() > 0 ? stateOf(d->diagnostics, 1) : "error without diagnostic";
}

std::string expected(Outcome o) { return o == Ok ? "ok" : o == H091 ? "HY091" : "HY016"; }

TEST_F(DescFixture, FieldMatrixOfGetAndSetDescField) {
  // One record of a type in every descriptor, so that record fields read a real record (the IPD
  // data pointer is only a check against a typed record).
  ASSERT_EQ(stmt->ard->setDescField(1, SQL_DESC_CONCISE_TYPE, asPtr(SQL_C_CHAR), 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_CONCISE_TYPE, asPtr(SQL_VARCHAR), 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ird->setHighestRecord(1), 0);
  stmt->ird->recordAt(1)->type = SQL_INTEGER;
  BaseDescriptor* kinds[3] = {stmt->ard, stmt->ird, stmt->ipd};
  const char* names[3] = {"ARD", "IRD", "IPD"};
  for (const MatrixRow& row : kMatrix) {
    const Outcome gets[3] = {row.getArd, row.getIrd, row.getIpd};
    const Outcome sets[3] = {row.setArd, row.setIrd, row.setIpd};
    const bool header = row.field == SQL_DESC_ARRAY_SIZE || row.field == SQL_DESC_ARRAY_STATUS_PTR ||
                        row.field == SQL_DESC_BIND_OFFSET_PTR || row.field == SQL_DESC_BIND_TYPE ||
                        row.field == SQL_DESC_ROWS_PROCESSED_PTR || row.field == SQL_DESC_COUNT ||
                        row.field == SQL_DESC_ALLOC_TYPE;
    const SQLSMALLINT rec = header ? 0 : 1;
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(names[k]) + " field " + std::to_string(row.field));
      alignas(8) unsigned char buffer[256] = {};
      SQLINTEGER length = 0;
      SQLRETURN rc = kinds[k]->getDescField(rec, row.field, buffer, sizeof buffer, &length);
      EXPECT_EQ(outcomeOf(rc, kinds[k]), expected(gets[k]));
      // Values a set accepts: a name for text, 1 for counts, a small type code for the rest.
      static char16_t text[] = u"p";
      SQLPOINTER value = row.field == SQL_DESC_NAME ? static_cast<SQLPOINTER>(text)
                         : row.field == SQL_DESC_CONCISE_TYPE || row.field == SQL_DESC_TYPE
                             ? asPtr(k == 0 ? SQL_C_CHAR : SQL_VARCHAR)
                             : asPtr(1);
      rc = kinds[k]->setDescField(rec, row.field, value, SQL_NTS);
      EXPECT_EQ(outcomeOf(rc, kinds[k]), expected(sets[k]));
    }
  }
  // The unknown IRD field went to the statement, which refused it.
  EXPECT_EQ(stmt->driverFields, std::vector<int>{9999});
}

TEST_F(DescFixture, IntegerFieldsHaveTheWidthsOf64BitOdbc) {
  ASSERT_EQ(stmt->ard->setDescField(1, SQL_DESC_TYPE, asPtr(SQL_C_BINARY), 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ard->setDescField(1, SQL_DESC_LENGTH, asPtr(0x123456789), 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ard->setDescField(1, SQL_DESC_OCTET_LENGTH, asPtr(-5), 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ard->setDescField(0, SQL_DESC_ARRAY_SIZE, asPtr(0x100000001), 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ard->setDescField(0, SQL_DESC_BIND_TYPE, asPtr(64), 0), SQL_SUCCESS);
  struct Case {
    SQLSMALLINT rec;
    SQLSMALLINT field;
    size_t width;
    int64_t value;
  };
  const Case cases[] = {
      {1, SQL_DESC_LENGTH, 8, 0x123456789},   {1, SQL_DESC_OCTET_LENGTH, 8, -5},
      {0, SQL_DESC_ARRAY_SIZE, 8, 0x100000001}, {0, SQL_DESC_BIND_TYPE, 4, 64},
      {0, SQL_DESC_COUNT, 2, 1},              {1, SQL_DESC_DATETIME_INTERVAL_PRECISION, 4, 2},
      {1, SQL_DESC_CONCISE_TYPE, 2, SQL_C_BINARY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("field " + std::to_string(c.field));
    unsigned char buffer[16];
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(stmt->ard->getDescField(c.rec, c.field, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
    int64_t got = 0;
    if (c.width == 8) std::memcpy(&got, buffer, 8);
    if (c.width == 4) {
      int32_t v;
      std::memcpy(&v, buffer, 4);
      got = v;
    }
    if (c.width == 2) {
      int16_t v;
      std::memcpy(&v, buffer, 2);
      got = v;
    }
    EXPECT_EQ(got, c.value);
    EXPECT_EQ(buffer[c.width], 0xAA) << "wrote past its width";
  }
  // Pointer fields come back whole.
  SQLLEN offset = 0;
  ASSERT_EQ(stmt->ard->setDescField(0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  SQLPOINTER back = nullptr;
  ASSERT_EQ(stmt->ard->getDescField(0, SQL_DESC_BIND_OFFSET_PTR, &back, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(back, &offset);
}

TEST_F(DescFixture, RecordNumbersAndCounts) {
  // A fresh ARD counts 0 and has no record 1.
  EXPECT_EQ(getSmall(stmt->ard, 0, SQL_DESC_COUNT), 0);
  SQLSMALLINT v = 0;
  EXPECT_EQ(stmt->ard->getDescField(1, SQL_DESC_CONCISE_TYPE, &v, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(stmt->ard->diagnostics.diagCount(), 0);
  // Setting record 5 of an ARD with two records makes 3 to 5; a count of 1 deletes 2 to 5.
  ASSERT_EQ(stmt->ard->setHighestRecord(2), 0);
  ASSERT_EQ(stmt->ard->setDescField(5, SQL_DESC_OCTET_LENGTH, asPtr(8), 0), SQL_SUCCESS);
  EXPECT_EQ(getSmall(stmt->ard, 0, SQL_DESC_COUNT), 5);
  EXPECT_EQ(getSmall(stmt->ard, 4, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
  ASSERT_EQ(stmt->ard->setDescField(0, SQL_DESC_COUNT, asPtr(1), 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->ard->recordCount(), 2u);
  EXPECT_EQ(stmt->ard->getDescField(2, SQL_DESC_CONCISE_TYPE, &v, 0, nullptr), SQL_NO_DATA);
  // The count goes to 0 but the bookmark record stays.
  ASSERT_EQ(stmt->ard->setDescField(0, SQL_DESC_COUNT, asPtr(0), 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->ard->recordCount(), 1u);
  EXPECT_EQ(getSmall(stmt->ard, 0, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
}

TEST_F(DescFixture, RefusedRequestsAndTheirStates) {
  SQLSMALLINT v = 0;
  static char16_t nameText[] = u"n";
  struct Case {
    const char* what;
    BaseDescriptor* d;
    std::function<SQLRETURN(BaseDescriptor*)> call;
    const char* state;
  };
  const std::vector<Case> cases = {
      {"negative record, get field", stmt->ard, [&](BaseDescriptor* d) { return d->getDescField(-1, SQL_DESC_TYPE, &v, 0, nullptr); }, "07009"},
      {"negative record, set field", stmt->ard, [&](BaseDescriptor* d) { return d->setDescField(-1, SQL_DESC_TYPE, asPtr(1), 0); }, "07009"},
      {"negative record, get rec", stmt->ard, [&](BaseDescriptor* d) { return d->getDescRec(-1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, "07009"},
      {"negative record, set rec", stmt->ard, [&](BaseDescriptor* d) { return d->setDescRec(-1, SQL_C_CHAR, 0, 0, 0, 0, nullptr, nullptr, nullptr); }, "07009"},
      {"header field set on record 1", stmt->ard, [&](BaseDescriptor* d) { return d->setDescField(1, SQL_DESC_COUNT, asPtr(1), 0); }, "07009"},
      {"get rec beyond the count", stmt->ard, [&](BaseDescriptor* d) { return d->getDescRec(3, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, "07009"},
      {"set rec of the implicit APD's bookmark", stmt->apd, [&](BaseDescriptor* d) { return d->setDescRec(0, SQL_C_CHAR, 0, 0, 0, 0, nullptr, nullptr, nullptr); }, "07009"},
      {"null name", stmt->ipd, [&](BaseDescriptor* d) { return d->setDescField(1, SQL_DESC_NAME, nullptr, SQL_NTS); }, "07009"},
      {"negative name length", stmt->ipd, [&](BaseDescriptor* d) { return d->setDescField(1, SQL_DESC_NAME, nameText, -7); }, "HY090"},
      {"negative count", stmt->ard, [&](BaseDescriptor* d) { return d->setDescField(0, SQL_DESC_COUNT, asPtr(-1), 0); }, "HY024"},
      {"count beyond SQLSMALLINT", stmt->ard, [&](BaseDescriptor* d) { return d->setDescField(0, SQL_DESC_COUNT, asPtr(40000), 0); }, "HY024"},
      {"IPD data pointer without a type", stmt->ipd, [&](BaseDescriptor* d) { return d->setDescField(0, SQL_DESC_DATA_PTR, &v, 0); }, "HY021"},
      {"set rec on an IRD", stmt->ird, [&](BaseDescriptor* d) { return d->setDescRec(1, SQL_INTEGER, 0, 4, 0, 0, nullptr, nullptr, nullptr); }, "HY016"},
      {"copy into an IRD", stmt->ird, [&](BaseDescriptor* d) { return d->copyDesc(stmt->ard); }, "HY016"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(c.d), SQL_ERROR);
    EXPECT_EQ(state(c.d), c.state);
  }
  // None of the refusals made records.
  EXPECT_EQ(stmt->ard->recordCount(), 1u);
  EXPECT_EQ(stmt->ipd->recordCount(), 1u);
  EXPECT_EQ(stmt->ird->recordCount(), 1u);
  // A header field asked of record 1: no data while there is no record 1, else 07009.
  SQLULEN size = 0;
  EXPECT_EQ(stmt->ard->getDescField(1, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_NO_DATA);
  ASSERT_EQ(stmt->ard->setHighestRecord(1), 0);
  EXPECT_EQ(stmt->ard->getDescField(1, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(stmt->ard), "07009");
}

TEST_F(DescFixture, IrdRefusesBeforeItGrows) {
  // HY016 for a record field of record 7: the IRD still has only its bookmark record.
  EXPECT_EQ(stmt->ird->setDescField(7, SQL_DESC_CONCISE_TYPE, asPtr(SQL_INTEGER), 0), SQL_ERROR);
  EXPECT_EQ(state(stmt->ird), "HY016");
  EXPECT_EQ(stmt->ird->recordCount(), 1u);
  // The IPD data pointer check on a record not yet made: HY021 without making it.
  SQLINTEGER data = 0;
  EXPECT_EQ(stmt->ipd->setDescField(6, SQL_DESC_DATA_PTR, &data, 0), SQL_ERROR);
  EXPECT_EQ(state(stmt->ipd), "HY021");
  EXPECT_EQ(stmt->ipd->recordCount(), 1u);
  // With a type the check passes, and the pointer is still not kept.
  ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_CONCISE_TYPE, asPtr(SQL_INTEGER), 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->ipd->setDescField(1, SQL_DESC_DATA_PTR, &data, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->ipd->recordAt(1)->dataPtr, nullptr);
  // The two pointers an IRD takes.
  SQLULEN processed = 0;
  SQLUSMALLINT status[4];
  EXPECT_EQ(stmt->ird->setDescField(0, SQL_DESC_ROWS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->ird->setDescField(0, SQL_DESC_ARRAY_STATUS_PTR, status, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->ird->rowsProcessedPtr, &processed);
  EXPECT_EQ(stmt->ird->getArrayStatusPtr(nullptr), status);
}

TEST_F(DescFixture, IrdOfAStatementNotYetPrepared) {
  stmt->state = BaseStatement::StateAllocated;
  SQLSMALLINT v = 0;
  EXPECT_EQ(stmt->ird->getDescField(0, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(stmt->ird), "HY007");
  EXPECT_EQ(stmt->ird->getDescRec(0, nullptr, 0, nullptr, &v, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(state(stmt->ird), "HY007");
  // SQLCopyDesc from that IRD: the target reports it.
  EXPECT_EQ(stmt->ard->copyDesc(stmt->ird), SQL_ERROR);
  EXPECT_EQ(state(stmt->ard), "HY007");
  EXPECT_EQ(stmt->describes, 0);
  // Prepared: the describe step runs, and its failure ends the call.
  stmt->state = BaseStatement::StatePrepared;
  EXPECT_EQ(stmt->ird->getDescField(0, SQL_DESC_COUNT, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(stmt->describes, 1);
  stmt->failDescribe = 1;
  EXPECT_EQ(stmt->ird->getDescField(0, SQL_DESC_COUNT, &v, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(stmt->ird), "HY000");
}

TEST_F(DescFixture, IntervalAndDatetimeTypesStayConsistent) {
  struct Step {
    SQLSMALLINT field;
    SQLLEN value;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    SQLSMALLINT concise;
    SQLSMALLINT verbose;
    SQLSMALLINT code;
  };
  const Case cases[] = {
      {"concise interval day to second", {{SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_DAY_TO_SECOND}}, 110, SQL_INTERVAL, 10},
      {"verbose interval after code 9", {{SQL_DESC_DATETIME_INTERVAL_CODE, 9}, {SQL_DESC_TYPE, SQL_INTERVAL}}, 109, SQL_INTERVAL, 9},
      {"verbose interval with no code", {{SQL_DESC_TYPE, SQL_INTERVAL}}, SQL_INTERVAL_YEAR, SQL_INTERVAL, 1},
      {"verbose datetime with code 2", {{SQL_DESC_DATETIME_INTERVAL_CODE, 2}, {SQL_DESC_TYPE, SQL_DATETIME}}, SQL_TYPE_TIME, SQL_DATETIME, 2},
      {"verbose datetime with no code", {{SQL_DESC_TYPE, SQL_DATETIME}}, SQL_TYPE_TIMESTAMP, SQL_DATETIME, 3},
      {"code moves a date to a time", {{SQL_DESC_CONCISE_TYPE, SQL_TYPE_DATE}, {SQL_DESC_DATETIME_INTERVAL_CODE, 2}}, SQL_TYPE_TIME, SQL_DATETIME, 2},
      {"code outside the datetimes", {{SQL_DESC_CONCISE_TYPE, SQL_TYPE_DATE}, {SQL_DESC_DATETIME_INTERVAL_CODE, 7}}, SQL_TYPE_TIMESTAMP, SQL_DATETIME, 3},
      {"code moves an interval", {{SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_YEAR}, {SQL_DESC_DATETIME_INTERVAL_CODE, 13}}, SQL_INTERVAL_MINUTE_TO_SECOND, SQL_INTERVAL, 13},
      {"code outside the intervals", {{SQL_DESC_CONCISE_TYPE, SQL_INTERVAL_HOUR}, {SQL_DESC_DATETIME_INTERVAL_CODE, 20}}, SQL_INTERVAL_YEAR, SQL_INTERVAL, 1},
      {"concise timestamp", {{SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP}}, SQL_TYPE_TIMESTAMP, SQL_DATETIME, 3},
  };
  for (BaseDescriptor* d : {static_cast<BaseDescriptor*>(stmt->ard), static_cast<BaseDescriptor*>(stmt->ipd)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (d == stmt->ard ? " (ARD)" : " (IPD)"));
      ASSERT_EQ(d->setDescField(0, SQL_DESC_COUNT, asPtr(0), 0), SQL_SUCCESS);
      for (const Step& s : c.steps) ASSERT_EQ(d->setDescField(1, s.field, asPtr(s.value), 0), SQL_SUCCESS);
      EXPECT_EQ(getSmall(d, 1, SQL_DESC_CONCISE_TYPE), c.concise);
      EXPECT_EQ(getSmall(d, 1, SQL_DESC_TYPE), c.verbose);
      EXPECT_EQ(getSmall(d, 1, SQL_DESC_DATETIME_INTERVAL_CODE), c.code);
      SQLSMALLINT type = 0, sub = 0;
      ASSERT_EQ(d->getDescRec(1, nullptr, 0, nullptr, &type, &sub, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
      EXPECT_EQ(type, c.verbose);
      EXPECT_EQ(sub, c.code);
    }
  }
  // SQLSetDescRec resolves verbose types by its subtype the same way.
  ASSERT_EQ(stmt->ard->setDescRec(2, SQL_INTERVAL, 3, 0, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(getSmall(stmt->ard, 2, SQL_DESC_CONCISE_TYPE), SQL_INTERVAL_DAY);
  ASSERT_EQ(stmt->ard->setDescRec(2, SQL_DATETIME, 1, 0, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(getSmall(stmt->ard, 2, SQL_DESC_CONCISE_TYPE), SQL_TYPE_DATE);
  ASSERT_EQ(stmt->ard->setDescRec(2, SQL_TYPE_TIME, 0, 0, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(getSmall(stmt->ard, 2, SQL_DESC_DATETIME_INTERVAL_CODE), SQL_CODE_TIME);
}

TEST_F(DescFixture, CharacterTypesResetLengthAndPrecision) {
  ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_LENGTH, asPtr(50), 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_PRECISION, asPtr(9), 0), SQL_SUCCESS);
  EXPECT_EQ(getSmall(stmt->ipd, 1, SQL_DESC_PRECISION), 9);
  ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_TYPE, asPtr(SQL_VARCHAR), 0), SQL_SUCCESS);
  SQLULEN length = 0;
  ASSERT_EQ(stmt->ipd->getDescField(1, SQL_DESC_LENGTH, &length, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(getSmall(stmt->ipd, 1, SQL_DESC_PRECISION), 0);
}

TEST_F(DescFixture, TextCutToTheBufferIsATruncationWarning) {
  ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_CONCISE_TYPE, asPtr(SQL_INTEGER), 0), SQL_SUCCESS);
  static char16_t five[] = u"abcde";
  ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_NAME, five, 10), SQL_SUCCESS);
  struct Case {
    SQLINTEGER bufferLength;
    SQLRETURN rc;
    std::u16string text;
  };
  const Case cases[] = {
      {4, SQL_SUCCESS_WITH_INFO, u"a"},  {12, SQL_SUCCESS, u"abcde"}, {10, SQL_SUCCESS_WITH_INFO, u"abcd"},
      {1, SQL_SUCCESS_WITH_INFO, u"?"},  // no room for even the terminator: the buffer is untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bufferLength);
    char16_t buffer[8] = {u'?', 0, u'?', u'?', u'?', u'?', u'?', u'?'};
    SQLINTEGER length = 0;
    EXPECT_EQ(stmt->ipd->getDescField(1, SQL_DESC_NAME, buffer, c.bufferLength, &length), c.rc);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::u16string(buffer), c.text);
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(state(stmt->ipd), "01004");
    }
  }
  // SQLGetDescRec counts characters, and cuts with the same warning.
  char16_t name[3];
  SQLSMALLINT chars = 0;
  EXPECT_EQ(stmt->ipd->getDescRec(1, reinterpret_cast<SQLWCHAR*>(name), 3, &chars, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(chars, 5);
  EXPECT_EQ(std::u16string(name), u"ab");
  EXPECT_EQ(state(stmt->ipd), "01004");
  // A surrogate pair is never split: room for "x" and half a pair gives "x".
  static char16_t pair[] = u"x\U0001F600y";
  ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_NAME, pair, SQL_NTS), SQL_SUCCESS);
  char16_t cut[3] = {u'?', u'?', u'?'};
  EXPECT_EQ(stmt->ipd->getDescField(1, SQL_DESC_NAME, cut, 6, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(cut), u"x");
  // A negative buffer length for a text field is refused.
  EXPECT_EQ(stmt->ipd->getDescField(1, SQL_DESC_NAME, cut, -2, nullptr), SQL_ERROR);
  EXPECT_EQ(state(stmt->ipd), "HY090");
}

TEST_F(DescFixture, IrdNamesAndDriverFields) {
  ASSERT_EQ(stmt->ird->setHighestRecord(3), 0);
  auto* r = static_cast<BaseIRDRecord*>(stmt->ird->recordAt(3));
  r->type = SQL_VARCHAR;
  r->length = 20;
  char16_t buffer[32];
  SQLINTEGER length = 0;
  // No name at all: empty, or "C" and the record number under workaround 0x40.
  ASSERT_EQ(stmt->ird->getDescField(3, SQL_DESC_NAME, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(getSmall(stmt->ird, 3, SQL_DESC_UNNAMED), SQL_UNNAMED);
  h.conn->workarounds |= 0x40;
  ASSERT_EQ(stmt->ird->getDescField(3, SQL_DESC_NAME, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"C3");
  // A base column name stands in for a missing name, for SQLGetDescRec first of all.
  ASSERT_EQ(r->baseColumnName.assignZ(u"BASE"), 0);
  ASSERT_EQ(stmt->ird->getDescField(3, SQL_DESC_NAME, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"BASE");
  ASSERT_EQ(r->setName(u"alias", 5), 0);
  ASSERT_EQ(stmt->ird->getDescField(3, SQL_DESC_LABEL, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"alias");
  SQLSMALLINT chars = 0;
  SQLLEN octets = -1;
  ASSERT_EQ(stmt->ird->getDescRec(3, reinterpret_cast<SQLWCHAR*>(buffer), 32, &chars, nullptr, nullptr, &octets, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"BASE");
  EXPECT_EQ(getSmall(stmt->ird, 3, SQL_DESC_UNNAMED), SQL_NAMED);
  SQLLEN display = 0;
  ASSERT_EQ(stmt->ird->getDescField(3, SQL_DESC_DISPLAY_SIZE, &display, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(display, 20);
  r->keyColumn = 1;
  EXPECT_EQ(getSmall(stmt->ird, 3, FW_DESC_KEY_COLUMN), 1);
  // A field of the driver's own goes to the statement.
  SQLINTEGER driverValue = 0;
  ASSERT_EQ(stmt->ird->getDescField(3, 2000, &driverValue, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(driverValue, 4245);
}

TEST_F(DescFixture, CopyDescMovesHeaderAndRecords) {
  SQLLEN offset = 0;
  SQLINTEGER data[4] = {};
  ASSERT_EQ(stmt->ard->setDescField(0, SQL_DESC_ARRAY_SIZE, asPtr(4), 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ard->setDescField(0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(stmt->ard->setDescRec(2, SQL_C_LONG, 0, 4, 0, 0, data, nullptr, nullptr), SQL_SUCCESS);
  AppDescriptor explicitArd(h.conn, false);
  ASSERT_EQ(explicitArd.copyDesc(stmt->ard), SQL_SUCCESS);
  EXPECT_EQ(explicitArd.recordCount(), 3u);
  EXPECT_EQ(explicitArd.arraySize, 4u);
  EXPECT_EQ(explicitArd.bindOffsetPtr, &offset);
  EXPECT_EQ(explicitArd.recordAt(2)->dataPtr, data);
  EXPECT_EQ(getSmall(&explicitArd, 2, SQL_DESC_CONCISE_TYPE), SQL_C_LONG);
  EXPECT_EQ(getSmall(&explicitArd, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_USER);
  EXPECT_EQ(getSmall(stmt->ard, 0, SQL_DESC_ALLOC_TYPE), SQL_DESC_ALLOC_AUTO);
  // From a described IRD into an IPD: types and names, the IPD's pointers untouched.
  ASSERT_EQ(stmt->ird->setHighestRecord(1), 0);
  auto* col = static_cast<BaseIRDRecord*>(stmt->ird->recordAt(1));
  col->type = SQL_DECIMAL;
  col->precision = 10;
  col->scale = 2;
  ASSERT_EQ(col->setName(u"AMOUNT", 6), 0);
  ASSERT_EQ(stmt->ipd->copyDesc(stmt->ird), SQL_SUCCESS);
  EXPECT_EQ(getSmall(stmt->ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_DECIMAL);
  EXPECT_EQ(getSmall(stmt->ipd, 1, SQL_DESC_PRECISION), 10);
  EXPECT_EQ(getSmall(stmt->ipd, 1, SQL_DESC_SCALE), 2);
  // Copying a descriptor onto itself changes nothing.
  ASSERT_EQ(explicitArd.copyDesc(&explicitArd), SQL_SUCCESS);
  EXPECT_EQ(explicitArd.recordCount(), 3u);
  // Every copy invalidates the statements' checks of the bindings.
  ASSERT_EQ(explicitArd.addBoundStatement(stmt), 0);
  ASSERT_EQ(explicitArd.copyDesc(stmt->ard), SQL_SUCCESS);
  EXPECT_FALSE(explicitArd.isBoundToStatement(stmt));
}

TEST_F(DescFixture, CheckedStatementListGrowsByEight) {
  std::vector<DescStatement*> statements;
  for (int i = 0; i < 20; ++i) statements.push_back(new DescStatement(h.conn));
  for (DescStatement* s : statements) ASSERT_EQ(stmt->ard->addBoundStatement(s), 0);
  EXPECT_EQ(stmt->ard->boundCount, 20u);
  EXPECT_EQ(stmt->ard->boundStatements[20], nullptr);
  for (DescStatement* s : statements) EXPECT_TRUE(stmt->ard->isBoundToStatement(s));
  EXPECT_FALSE(stmt->ard->isBoundToStatement(stmt));
  // A change of a record field clears it; SQL_DESC_NULLABLE does not.
  ASSERT_EQ(stmt->ard->setDescField(1, SQL_DESC_NULLABLE, asPtr(1), 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->ard->boundCount, 20u);
  ASSERT_EQ(stmt->ard->setDescField(1, SQL_DESC_OCTET_LENGTH, asPtr(1), 0), SQL_SUCCESS);
  EXPECT_EQ(stmt->ard->boundCount, 0u);
  for (DescStatement* s : statements) delete s;
}

TEST_F(DescFixture, FreeingAnExplicitDescriptorGivesStatementsTheirOwnBack) {
  auto* mine = new AppDescriptor(h.conn, false);
  EXPECT_EQ(h.conn->descriptors.count, 1u);
  stmt->currentArd = mine;
  stmt->currentApd = mine;
  stmt->bindingsChanged = 0;
  EXPECT_EQ(mine->freeHandle(), SQL_SUCCESS);
  delete mine;
  EXPECT_EQ(stmt->currentArd, stmt->ard);
  EXPECT_EQ(stmt->currentApd, stmt->apd);
  EXPECT_EQ(stmt->bindingsChanged, 1u);
  EXPECT_EQ(h.conn->descriptors.count, 0u);
  // An implicit descriptor refuses without a diagnostic and stays.
  EXPECT_EQ(stmt->ard->freeHandle(), SQL_ERROR);
  EXPECT_EQ(stmt->ard->diagnostics.diagCount(), 0);
}

TEST_F(DescFixture, InternalCallsReportOnTheCallersList) {
  ASSERT_EQ(stmt->diagnostics.enterCall(SQL_API_SQLEXECUTE), 0);
  {
    DescInternalCall inside(stmt->ard);
    SQLSMALLINT v = 0;
    EXPECT_EQ(stmt->ard->setDescField(-1, SQL_DESC_TYPE, asPtr(1), 0), SQL_ERROR);
    EXPECT_EQ(stmt->ard->getDescField(3, SQL_DESC_TYPE, &v, 0, nullptr), SQL_NO_DATA);
    // A warning does not make an internal call SQL_SUCCESS_WITH_INFO.
    static char16_t name[] = u"long name";
    ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_CONCISE_TYPE, asPtr(SQL_INTEGER), 0), SQL_SUCCESS);
    ASSERT_EQ(stmt->ipd->setDescField(1, SQL_DESC_NAME, name, SQL_NTS), SQL_SUCCESS);
  }
  EXPECT_EQ(stmt->ard->diagnostics.diagCount(), 0);
  EXPECT_EQ(stmt->diagnostics.diagCount(), 1);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "07009");
  stmt->diagnostics.leaveCall(SQL_ERROR);
  // Outside the scope the descriptor brackets its calls again.
  EXPECT_EQ(stmt->ard->setDescField(-1, SQL_DESC_TYPE, asPtr(1), 0), SQL_ERROR);
  EXPECT_EQ(state(stmt->ard), "07009");
}

/* ---------------------------------------------------------------- allocation failure */

// Every record below the count exists and every string is whole: no length without text.
void expectConsistent(BaseDescriptor* d) {
  for (uint32_t i = 0; i < d->recordCount(); ++i) {
    BaseDescRecord* r = d->recordAt(static_cast<int32_t>(i));
    ASSERT_NE(r, nullptr) << "record " << i;
    EXPECT_TRUE(r->name.text != nullptr || r->name.length == 0) << "record " << i;
    if (auto* ird = dynamic_cast<BaseIRDRecord*>(r)) {
      for (const RtStringW* s : {&ird->baseColumnName, &ird->catalogName, &ird->label, &ird->schemaName, &ird->tableName})
        EXPECT_TRUE(s->text != nullptr || s->length == 0) << "record " << i;
    }
    if (auto* impl = dynamic_cast<BaseImplRecord*>(r)) {
      if (impl->typeInfoOwned) {
        EXPECT_NE(impl->typeInfo, nullptr);
      }
    }
  }
}

TEST_F(DescFixture, AllocationFailureLeavesDescriptorsWhole) {
  static char16_t name[] = u"parameter name";
  struct Path {
    const char* what;
    BaseDescriptor* target;
    std::function<SQLRETURN()> run;
  };
  TypeInfoBlock shared{};
  char16_t typeName[] = u"NUMBER";
  shared.typeName = typeName;
  AppDescriptor explicitArd(h.conn, false);
  auto setupIrd = [&] {
    stmt->ird->setHighestRecord(0);
    ASSERT_EQ(stmt->ird->setHighestRecord(6), 0);
    for (int i = 1; i <= 6; ++i) {
      auto* r = static_cast<BaseIRDRecord*>(stmt->ird->recordAt(i));
      r->type = SQL_VARCHAR;
      ASSERT_EQ(r->setName(u"column", 6), 0);
      ASSERT_EQ(r->tableName.assignZ(u"TABLE"), 0);
      ASSERT_EQ(r->label.assignZ(u"label"), 0);
      r->shareTypeInfo(&shared);
      if (i % 2 == 0) {
        ASSERT_EQ(r->setTypeName(u"VARCHAR", 7), 0);
      }
    }
  };
  const std::vector<Path> paths = {
      {"records grown by a field", stmt->ard, [&] { return stmt->ard->setDescField(70, SQL_DESC_OCTET_LENGTH, asPtr(4), 0); }},
      {"a parameter name", stmt->ipd, [&] { return stmt->ipd->setDescField(3, SQL_DESC_NAME, name, SQL_NTS); }},
      {"an IRD copied into an IPD", stmt->ipd, [&] { return stmt->ipd->copyDesc(stmt->ird); }},
      {"an IRD copied into an explicit ARD", &explicitArd, [&] { return explicitArd.copyDesc(stmt->ird); }},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    const int steps = hxtest::AllocationStep::throughEvery(
        [&] {
          // The thread's own record (which holds its current diagnostic list) exists before the
          // stepping starts: without one a call runs unreported, which is not what is tested here.
          SQLSMALLINT count = 0;
          ASSERT_EQ(stmt->ard->getDescField(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
          setupIrd();
          stmt->ipd->setHighestRecord(0);
          stmt->ard->setHighestRecord(0);
          explicitArd.setHighestRecord(0);
        },
        [&] {
          SQLRETURN rc = p.run();
          if (crvtest::FailNth::Fired()) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(state(p.target), "HY001");
          } else {
            EXPECT_EQ(rc, SQL_SUCCESS);
          }
        },
        [&](bool) {
          expectConsistent(p.target);
          expectConsistent(stmt->ird);
        });
    EXPECT_GT(steps, 0);
  }
}

// A call that changes an application descriptor's records forgets the checked statements even
// when it fails half-way through making records: the records it made stay, so a statement must
// check the bindings again.
TEST_F(DescFixture, RecordsMadeByAFailedCallForgetTheCheckedStatements) {
  struct Path {
    const char* what;
    std::function<SQLRETURN()> run;
  };
  const std::vector<Path> paths = {
      {"the count raised", [&] { return stmt->ard->setDescField(0, SQL_DESC_COUNT, asPtr(9), 0); }},
      {"a field beyond the count", [&] { return stmt->ard->setDescField(9, SQL_DESC_OCTET_LENGTH, asPtr(4), 0); }},
      {"a record set beyond the count",
       [&] { return stmt->ard->setDescRec(9, SQL_C_LONG, 0, 4, 0, 0, nullptr, nullptr, nullptr); }},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    int partial = 0;
    const int steps = hxtest::AllocationStep::throughEvery(
        [&] {
          SQLSMALLINT count = 0;
          ASSERT_EQ(stmt->ard->getDescField(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
          stmt->ard->setHighestRecord(0);
          ASSERT_EQ(stmt->ard->addBoundStatement(stmt), 0);
        },
        [&] { p.run(); },
        [&](bool) {
          expectConsistent(stmt->ard);
          if (stmt->ard->recordCount() != 1) {
            EXPECT_FALSE(stmt->ard->isBoundToStatement(stmt)) << stmt->ard->recordCount() << " records";
            if (stmt->ard->recordCount() != 10) ++partial;
          }
        });
    EXPECT_GT(steps, 0);
    // The stepping reached the failures after some records were made.
    EXPECT_GT(partial, 0);
  }
}

/* ---------------------------------------------------------------- threads */

// Statements of one connection made and freed on two threads while a third frees explicit
// descriptors, whose detach walks the connection's statement list.  Run under ThreadSanitizer.
TEST_F(DescFixture, StatementsComeAndGoWhileDescriptorsDetach) {
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) delete new DescStatement(h.conn);
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) delete new AppDescriptor(h.conn, false);
  });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(h.conn->statements.count, 1u) << "only the fixture's statement is left";
}

// One explicit ARD bound to two statements of one connection, used on four threads through the
// API, while the statement layer of a fifth thread reads it inside its own call and a sixth
// allocates and frees descriptors of the same connection.  Run under ThreadSanitizer.
TEST_F(DescFixture, SharedDescriptorOnSeveralThreads) {
  auto* shared = new AppDescriptor(h.conn, false);
  DescStatement other(h.conn);
  stmt->currentArd = shared;
  other.currentArd = shared;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const auto rec = static_cast<SQLSMALLINT>(1 + (i + t) % 6);
        if (shared->setDescField(rec, SQL_DESC_OCTET_LENGTH, asPtr(i), 0) != SQL_SUCCESS) failures.fetch_add(1);
        SQLLEN octets = 0;
        // The record may be gone again: another thread just set the count to 2.
        const SQLRETURN got = shared->getDescField(rec, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr);
        if (got != SQL_SUCCESS && !(got == SQL_NO_DATA && rec > 2)) failures.fetch_add(1);
        if (shared->setDescRec(rec, SQL_C_CHAR, 0, 8, 0, 0, nullptr, nullptr, nullptr) != SQL_SUCCESS) failures.fetch_add(1);
        if (i % 50 == 0 && t == 0 && shared->setDescField(0, SQL_DESC_COUNT, asPtr(2), 0) != SQL_SUCCESS) failures.fetch_add(1);
        if (i % 40 == 0 && t == 1 && stmt->ard->copyDesc(shared) != SQL_SUCCESS) failures.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      DescInternalCall inside(shared);
      SQLSMALLINT count = 0;
      if (shared->getDescField(0, SQL_DESC_COUNT, &count, 0, nullptr) != SQL_SUCCESS) failures.fetch_add(1);
      if (shared->addBoundStatement(&other) != 0) failures.fetch_add(1);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds / 3; ++i) {
      auto* d = new AppDescriptor(h.conn, false);
      if (d->setDescField(1, SQL_DESC_CONCISE_TYPE, asPtr(SQL_C_LONG), 0) != SQL_SUCCESS) failures.fetch_add(1);
      delete d;
    }
  });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  expectConsistent(shared);
  EXPECT_EQ(h.conn->descriptors.count, 1u);
  delete shared;
  EXPECT_EQ(stmt->currentArd, stmt->ard);
  EXPECT_EQ(other.currentArd, other.ard);
}

// Whether another thread could take the connection's API lock now, that is, whether this thread
// does not hold it.
bool apiLockIsFree(BaseConnection* c) {
  bool isFree = false;
  std::thread probe([&] {
    if (c->connectionLock.section.try_lock()) {
      isFree = true;
      c->connectionLock.section.unlock();
    }
  });
  probe.join();
  return isFree;
}

// The describe step of an IRD talks to its own connection's server session, so SQLCopyDesc from
// the IRD of a statement of another connection runs it under that connection's API lock.
TEST_F(DescFixture, CopyFromAnotherConnectionsIrdDescribesUnderItsLock) {
  Handles other;
  DescStatement source(other.conn);
  source.state = BaseStatement::StatePrepared;
  ASSERT_EQ(source.ird->setHighestRecord(2), 0);
  int freeDuringDescribe = -1;
  source.onDescribe = [&] { freeDuringDescribe = apiLockIsFree(other.conn) ? 1 : 0; };
  AppDescriptor target(h.conn, false);
  ASSERT_EQ(target.copyDesc(source.ird), SQL_SUCCESS);
  EXPECT_EQ(source.describes, 1);
  EXPECT_EQ(freeDuringDescribe, 0);
  SQLSMALLINT count = 0;
  ASSERT_EQ(target.getDescField(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // Into an IPD of this connection as well; afterwards neither connection is left locked.
  ASSERT_EQ(stmt->ipd->copyDesc(source.ird), SQL_SUCCESS);
  EXPECT_EQ(freeDuringDescribe, 0);
  EXPECT_TRUE(apiLockIsFree(h.conn));
  EXPECT_TRUE(apiLockIsFree(other.conn));
}

// Copies in opposite directions between two connections, each from the other's IRD, whose
// describe step takes its own connection's API lock as the statement layer does.  Two
// connection locks are always taken in one order, so ThreadSanitizer finds no lock-order
// inversion and the threads never wait for each other for good.  The first two copies run on
// one thread, so an inversion is reported before the threads could meet in one.
TEST(DescriptorConnectionTest, CopiesBetweenTwoConnectionsInBothDirections) {
  Handles one;
  Handles two;
  DescStatement first(one.conn);
  DescStatement second(two.conn);
  first.state = second.state = BaseStatement::StatePrepared;
  ASSERT_EQ(first.ird->setHighestRecord(3), 0);
  ASSERT_EQ(second.ird->setHighestRecord(1), 0);
  first.onDescribe = [&] {
    one.conn->enterApiLock();
    one.conn->leaveApiLock();
  };
  second.onDescribe = [&] {
    two.conn->enterApiLock();
    two.conn->leaveApiLock();
  };
  ASSERT_EQ(first.ard->copyDesc(second.ird), SQL_SUCCESS);
  ASSERT_EQ(second.ard->copyDesc(first.ird), SQL_SUCCESS);
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::thread forth([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (first.ard->copyDesc(second.ird) != SQL_SUCCESS) failures.fetch_add(1);
    }
  });
  std::thread back([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (second.ipd->copyDesc(first.ird) != SQL_SUCCESS) failures.fetch_add(1);
    }
  });
  forth.join();
  back.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(first.ard->recordCount(), 2u);
  EXPECT_EQ(second.ipd->recordCount(), 4u);
}

}  // namespace

namespace {

// The connection owns the descriptors an application allocated on it: its destruction deletes
// them with their records and names (the leak checker of the sanitizer tree sees any left), and
// a descriptor freed before leaves the list at once.
TEST(DescriptorConnectionTest, ConnectionDeletesItsExplicitDescriptors) {
  Handles h;
  auto* kept = new AppDescriptor(h.conn, false);
  auto* freed = new AppDescriptor(h.conn, false);
  ASSERT_EQ(kept->setDescField(3, SQL_DESC_CONCISE_TYPE, asPtr(SQL_C_LONG), 0), SQL_SUCCESS);
  ASSERT_EQ(static_cast<AppDescRecord*>(kept->recordAt(2))->setName(u"named", 5), 0);
  EXPECT_EQ(h.conn->descriptors.count, 2u);
  EXPECT_EQ(freed->freeHandle(), SQL_SUCCESS);
  delete freed;
  EXPECT_EQ(h.conn->descriptors.count, 1u);
  EXPECT_EQ(h.conn->descriptors.tail, kept);
  // Implicit descriptors never join the list.
  AppDescriptor implicit(h.conn, true);
  EXPECT_EQ(h.conn->descriptors.count, 1u);
}

}  // namespace

namespace {

TEST_F(DescFixture, TypeNamesFromTheTypeInformation) {
  TypeInfoBlock info{};
  char16_t typeName[] = u"NVARCHAR";
  char16_t prefix[] = u"N'";
  char16_t suffix[] = u"'";
  info.typeName = typeName;
  info.literalPrefix = prefix;
  info.literalSuffix = suffix;
  info.values[4] = 1;
  info.values[5] = 9;
  ASSERT_EQ(stmt->ird->setHighestRecord(1), 0);
  auto* r = static_cast<BaseIRDRecord*>(stmt->ird->recordAt(1));
  r->type = SQL_WVARCHAR;
  r->shareTypeInfo(&info);
  struct Case {
    SQLSMALLINT field;
    std::u16string text;
  };
  auto text = [&](SQLSMALLINT field) {
    char16_t buffer[64] = {};
    SQLINTEGER length = -1;
    EXPECT_EQ(stmt->ird->getDescField(1, field, buffer, sizeof buffer, &length), SQL_SUCCESS) << field;
    EXPECT_EQ(static_cast<size_t>(length), std::u16string(buffer).size() * 2) << field;
    return std::u16string(buffer);
  };
  const Case cases[] = {
      {SQL_DESC_TYPE_NAME, u"NVARCHAR"},
      {SQL_DESC_LOCAL_TYPE_NAME, u"NVARCHAR"},
      {SQL_DESC_LITERAL_PREFIX, u"N'"},
      {SQL_DESC_LITERAL_SUFFIX, u"'"},
      {SQL_DESC_TABLE_NAME, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.field), c.text) << c.field;
  EXPECT_EQ(getSmall(stmt->ird, 1, SQL_DESC_MINIMUM_SCALE), 1);
  EXPECT_EQ(getSmall(stmt->ird, 1, SQL_DESC_MAXIMUM_SCALE), 9);
  // A local type name id reads the driver's message.
  info.localTypeNameId = 20777;
  h.conn->messages[20777] = u"Zeichenkette";
  EXPECT_EQ(text(SQL_DESC_LOCAL_TYPE_NAME), u"Zeichenkette");
  EXPECT_EQ(text(SQL_DESC_TYPE_NAME), u"NVARCHAR");
  // Without type information every one of them is empty, and the scales 0.
  r->releaseTypeInfo();
  EXPECT_EQ(text(SQL_DESC_TYPE_NAME), u"");
  EXPECT_EQ(text(SQL_DESC_LITERAL_PREFIX), u"");
  EXPECT_EQ(getSmall(stmt->ird, 1, SQL_DESC_MAXIMUM_SCALE), 0);
}

TEST_F(DescFixture, CurrentOfCursorRecordsCopyTheirKeyValue) {
  BaseCofCDescriptor source(h.conn);
  BaseCofCDescriptor target(h.conn);
  ASSERT_EQ(source.setRecordCount(2), 0);
  auto* key = static_cast<BaseCofCRecord*>(source.recordAt(1));
  ASSERT_NE(key, nullptr);
  key->keyValue = ramAlloc(8);
  std::memcpy(key->keyValue, "KEY-0042", 8);
  key->keyValueSize = 8;
  key->keyValueLength = 6;
  key->keyCType = SQL_C_CHAR;
  ASSERT_EQ(target.copyRecordsFrom(&source), 0);
  auto* copy = static_cast<BaseCofCRecord*>(target.recordAt(1));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->keyValue, key->keyValue);
  EXPECT_EQ(copy->keyValueSize, 8);
  EXPECT_EQ(copy->getBufferLength(), 8);
  EXPECT_EQ(copy->getCType(), SQL_C_CHAR);
  EXPECT_EQ(copy->getIndicatorPtr(), nullptr);
  EXPECT_EQ(*copy->getOctetLengthPtr(), 6);
  EXPECT_EQ(std::memcmp(copy->keyValue, "KEY-00", 6), 0);
  // A length beyond the buffer copies only the buffer; a failed allocation leaves no size.
  key->keyValueLength = 1000;
  {
    crvtest::FailNth failing(1);
    EXPECT_EQ(copy->copyFrom(key), 1);
  }
  EXPECT_EQ(copy->keyValue, nullptr);
  EXPECT_EQ(copy->keyValueSize, 0);
  ASSERT_EQ(copy->copyFrom(key), 0);
  EXPECT_EQ(std::memcmp(copy->keyValue, "KEY-0042", 8), 0);
  // The current-of-cursor descriptor is internal: the API field functions refuse it.
  SQLSMALLINT count = 0;
  EXPECT_EQ(target.getDescField(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(&target), "HY091");
}

}  // namespace

namespace {

// A described column's long-data sink goes back to the statement's pool when its record goes,
// except the one the statement's current transfer still uses, which the transfer gives back.
TEST_F(DescFixture, ColumnSinksGoBackWithTheirRecords) {
  ASSERT_EQ(stmt->ird->setHighestRecord(3), 0);
  RtDataSink* sinks[3] = {};
  for (int i = 0; i < 3; ++i) {
    sinks[i] = stmt->pool.getSink(1, h.conn);
    ASSERT_NE(sinks[i], nullptr);
    static_cast<BaseIRDRecord*>(stmt->ird->recordAt(i + 1))->columnSink = sinks[i];
  }
  RtDataTransfer transfer(0);
  transfer.sink = sinks[2];
  transfer.ownedElsewhere = 1;
  stmt->dataTransfer = &transfer;
  EXPECT_EQ(stmt->pool.idleSinks(1), 0u);
  ASSERT_EQ(stmt->ird->setHighestRecord(1), 0);  // records 2 and 3 go
  EXPECT_EQ(stmt->pool.idleSinks(1), 1u);
  EXPECT_EQ(sinks[2]->inUse, 0u);
  stmt->releaseDataTransfer();  // the transfer gives its sink back itself
  EXPECT_EQ(stmt->pool.idleSinks(1), 2u);
  // The last one goes with the IRD.
  delete stmt->ird;
  stmt->ird = nullptr;
  EXPECT_EQ(stmt->pool.idleSinks(1), 3u);
}

}  // namespace
