// CatalogStatement: a framework statement that plays the driver's side of the catalog
// functions.  Every query hook records the arguments it received (a null pointer stays null, an
// empty text stays empty) and then "opens" the canned server result: rows of text, SMALLINT and
// INTEGER columns that fetchNextRow steps through and readColumnValue converts like the driver
// does (through convertSqlToC from the statement's read offset, so cuts post 01004 and NULL
// goes through setNull).  Switches make a query, a fetch, a read or the close fail (HY000), and
// let the query or a fetch go asynchronous a number of times (OpResume set, as a driver whose
// server call is still running).
//
// Typical use:
//   fwtest::Handles h;
//   auto* stmt = new catdouble::CatalogStatement(h.conn);
//   ASSERT_EQ(stmt->init(), 0);
//   stmt->server.types = {SQL_VARCHAR, SQL_SMALLINT, SQL_INTEGER};
//   stmt->server.rows = {{V::text(u"T1"), V::number(3), V::null()}};
//   ... run a family through stmt->runCatalogEntry(...) ...
//   stmt->queries[0].hook == "queryTablesW", stmt->queries[0].texts[2] == u"T%"
//   delete stmt;
#ifndef TESTS_FRAMEWORK_CATALOG_DOUBLE_H
#define TESTS_FRAMEWORK_CATALOG_DOUBLE_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "framework/valuekind.h"
#include "hxutilw/basestr.h"
#include "hxutilw/ucnvconv.h"
#include "stmt_double.h"

namespace catdouble {

// One value of a server catalog row.
struct Value {
  enum Kind { Null, Text, Number };
  Kind kind = Null;
  std::u16string text;
  int32_t number = 0;
  static Value null() { return Value{}; }
  static Value of(const std::u16string& t) {
    Value v;
    v.kind = Text;
    v.text = t;
    return v;
  }
  static Value number_(int32_t n) {
    Value v;
    v.kind = Number;
    v.number = n;
    return v;
  }
};
inline Value text(const std::u16string& t) { return Value::of(t); }
inline Value number(int32_t n) { return Value::number_(n); }
inline Value null() { return Value::null(); }

// The server's result for the next query: the SQL type of each column and the rows.
struct ServerResult {
  std::vector<SQLSMALLINT> types;
  std::vector<std::vector<Value>> rows;
};

// The arguments one query hook received: the texts in order (nullopt for a null pointer), the
// scalar arguments in order.
struct QueryCall {
  std::string hook;
  std::vector<std::optional<std::u16string>> texts;
  std::vector<int> scalars;
};

inline std::optional<std::u16string> argText(const SQLWCHAR* text, SQLSMALLINT length) {
  if (text == nullptr) return std::nullopt;
  const auto* p = reinterpret_cast<const char16_t*>(text);
  if (length == SQL_NTS) return std::u16string(p);
  if (length < 0) return std::u16string(u"<bad length>");
  return std::u16string(p, static_cast<size_t>(length));
}

class CatalogStatement : public stmtdouble::ScriptedStatement {
 public:
  explicit CatalogStatement(BaseConnection* owner) : ScriptedStatement(owner) {}

  /* ---- the query hooks ---- */
  int queryColumns(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl, SQLWCHAR* k,
                   SQLSMALLINT kl) override {
    return query("queryColumns", {argText(c, cl), argText(s, sl), argText(t, tl), argText(k, kl)}, {});
  }
  int querySpecialColumns(SQLUSMALLINT identifierType, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl,
                          SQLWCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope, SQLUSMALLINT nullable,
                          int* computeLocally) override {
    if (computeLocally != nullptr) *computeLocally = specialColumnsLocally;
    return query("querySpecialColumns", {argText(c, cl), argText(s, sl), argText(t, tl)},
                 {identifierType, scope, nullable});
  }
  int queryStatistics(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl,
                      SQLUSMALLINT unique, SQLUSMALLINT reserved, int forSpecialColumns) override {
    return query("queryStatistics", {argText(c, cl), argText(s, sl), argText(t, tl)},
                 {unique, reserved, forSpecialColumns});
  }
  int queryTablesW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl,
                   SQLWCHAR* y, SQLSMALLINT yl) override {
    return query("queryTablesW", {argText(c, cl), argText(s, sl), argText(t, tl), argText(y, yl)}, {});
  }
  int queryColumnPrivileges(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl,
                            SQLWCHAR* k, SQLSMALLINT kl) override {
    return query("queryColumnPrivileges", {argText(c, cl), argText(s, sl), argText(t, tl), argText(k, kl)}, {});
  }
  int queryForeignKeys(SQLWCHAR* pc, SQLSMALLINT pcl, SQLWCHAR* ps, SQLSMALLINT psl, SQLWCHAR* pt, SQLSMALLINT ptl,
                       SQLWCHAR* fc, SQLSMALLINT fcl, SQLWCHAR* fs, SQLSMALLINT fsl, SQLWCHAR* ft,
                       SQLSMALLINT ftl) override {
    return query("queryForeignKeys",
                 {argText(pc, pcl), argText(ps, psl), argText(pt, ptl), argText(fc, fcl), argText(fs, fsl),
                  argText(ft, ftl)},
                 {});
  }
  int queryPrimaryKeys(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t,
                       SQLSMALLINT tl) override {
    return query("queryPrimaryKeys", {argText(c, cl), argText(s, sl), argText(t, tl)}, {});
  }
  int queryProcedureColumns(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* p, SQLSMALLINT pl,
                            SQLWCHAR* k, SQLSMALLINT kl) override {
    return query("queryProcedureColumns", {argText(c, cl), argText(s, sl), argText(p, pl), argText(k, kl)}, {});
  }
  int queryProcedures(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* p,
                      SQLSMALLINT pl) override {
    return query("queryProcedures", {argText(c, cl), argText(s, sl), argText(p, pl)}, {});
  }
  int queryTablePrivileges(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t,
                           SQLSMALLINT tl) override {
    return query("queryTablePrivileges", {argText(c, cl), argText(s, sl), argText(t, tl)}, {});
  }
  int queryTypeInfo(SQLSMALLINT dataType) override { return query("queryTypeInfo", {}, {dataType}); }
  int loadTypeInfo() override {
    record("loadTypeInfo");
    ++typeInfoLoads;
    return fails("loadTypeInfo") ? fail() : 0;
  }

  /* ---- the server result ---- */
  int fetchNextRow(int* atEnd) override {
    record("fetchNextRow");
    ++fetches;
    if (pendingFetches > 0) {
      --pendingFetches;
      operationFlags |= OpResume;
      return 0;
    }
    operationFlags &= ~static_cast<uint32_t>(OpResume);
    if (fails("fetchNextRow") || (failFetchAt != 0 && fetches == failFetchAt)) return fail();
    if (!open) {
      raiseState(RT_STATE_24000);
      return 1;
    }
    if (serverRow + 1 < static_cast<long>(server.rows.size())) {
      ++serverRow;
      *atEnd = 0;
    } else {
      serverRow = static_cast<long>(server.rows.size());
      *atEnd = 1;
    }
    return 0;
  }
  int readColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    ++reads;
    readTypes.push_back(cType);
    readEncodings.push_back(connection->clientEncoding);
    if (fails("readColumnValue") || (failReadAt != 0 && reads == failReadAt)) return fail();
    if (!open || serverRow < 0 || serverRow >= static_cast<long>(server.rows.size()) || column == 0 ||
        column > server.rows[static_cast<size_t>(serverRow)].size()) {
      raiseState(RT_STATE_07009);
      return 1;
    }
    const Value& v = server.rows[static_cast<size_t>(serverRow)][column - 1];
    const SQLSMALLINT type = column <= server.types.size() ? server.types[column - 1] : SQL_VARCHAR;
    if (v.kind == Value::Null)
      return buffer->setNull(static_cast<uint32_t>(cType == SQL_C_CHAR || cType == SQL_C_WCHAR ? terminatorBytes(cType) : 0));
    if (v.kind == Value::Text)
      return convertSqlToC(type, v.text.size(), 0, 0, cType, *buffer, v.text.data(),
                           static_cast<SQLLEN>(v.text.size() * 2), KIND_CHAR, RT_IANA_UTF16LE, nullptr);
    if (type == SQL_SMALLINT) {
      const int16_t n = static_cast<int16_t>(v.number);
      return convertSqlToC(type, 5, 0, 0, cType, *buffer, &n, sizeof n, KIND_SSMALLINT, 0, nullptr);
    }
    return convertSqlToC(type, 10, 0, 0, cType, *buffer, &v.number, sizeof v.number, KIND_SINTEGER, 0, nullptr);
  }
  int closeStatement(int drop) override {
    record(drop ? "closeStatement(drop)" : "closeStatement(keep)");
    const bool wasOpen = open;
    open = false;
    serverRow = -1;
    if (wasOpen) ++serverCloses;
    return fails("closeStatement") ? fail() : 0;
  }

  /* ---- helpers ---- */
  // The arguments of the last query (fails the test when there was none).
  const QueryCall& lastQuery() const {
    static const QueryCall kNone;
    if (queries.empty()) {
      ADD_FAILURE() << "no query hook ran";
      return kNone;
    }
    return queries.back();
  }

  ServerResult server;
  std::vector<QueryCall> queries;
  bool open = false;          // a server result is open (a query ran, no close since)
  long serverRow = -1;        // the current server row (from 0)
  int fetches = 0;            // fetchNextRow calls
  int reads = 0;              // readColumnValue calls
  int serverCloses = 0;       // closes of an open server result
  int failFetchAt = 0;        // the n-th fetch (from 1) fails
  int failReadAt = 0;         // the n-th read (from 1) fails
  int pendingQueries = 0;     // the next n query calls go asynchronous
  int pendingFetches = 0;     // the next n fetches go asynchronous
  int specialColumnsLocally = 0;
  int typeInfoLoads = 0;
  std::vector<SQLSMALLINT> readTypes;  // the C type of each read
  std::vector<int32_t> readEncodings;  // the connection's wide code page during each read

 private:
  int query(const std::string& hook, std::vector<std::optional<std::u16string>> texts, std::vector<int> scalars) {
    record(hook);
    if (pendingQueries > 0) {
      --pendingQueries;
      operationFlags |= OpResume;
      return 0;
    }
    operationFlags &= ~static_cast<uint32_t>(OpResume);
    queries.push_back(QueryCall{hook, std::move(texts), std::move(scalars)});
    if (fails("query") || fails(hook)) return fail();
    open = true;
    serverRow = -1;
    return 0;
  }
};

}  // namespace catdouble

#endif
