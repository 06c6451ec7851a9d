// Catalog request arguments (catalog_args.h).
#include "catalog_args.h"

#include "sql_values.h"

namespace crvtestsrv {
namespace {

// Turns the input parameter definitions of a catalog request, and the values that follow in the
// stream, into one argument per position. catalogArgKinds gives the kinds a request number calls
// for, and readCatalogArgs checks the definitions against them before it reads a value. Values are
// taken from the stream in the order of the definitions, but each goes to the slot given by its
// parameter number.
constexpr CatalogArgKind N = CatalogArgKind::Name;
constexpr CatalogArgKind S = CatalogArgKind::Number;

bool isInput(const VarDefinition& p) { return p.kind == 2 || p.kind == 6; }

}  // namespace

std::vector<CatalogArgKind> catalogArgKinds(int16_t request) {
  switch (request) {
    case 1: return {N, N, N, N};        // column privileges: catalog, schema, table, column
    case 2: return {N, N, N, N};        // columns: catalog, schema, table, column
    case 3: return {N, N, N, N, N, N};  // foreign keys: primary-key table, foreign-key table
    case 4: return {N, N, N};           // primary keys
    case 5: return {N, N, N, N};        // procedure columns: catalog, schema, procedure, column
    case 6: return {N, N, N};           // procedures
    case 7: return {S, N, N, N, S, S};  // special columns: identifier type, names, scope, nullable
    case 8: return {N, N, N, S, S};     // statistics: names, unique, reserved
    case 9: return {N, N, N};           // table privileges
    case 10: return {N, N, N, N};       // tables: catalog, schema, table, table types
    default: return {};
  }
}

bool readCatalogArgs(STRM_Stream* in, const std::vector<VarDefinition>& params,
                     const std::vector<CatalogArgKind>& kinds, std::vector<CatalogArg>& args, std::string& error) {
  // A failed check of the definitions leaves args empty, but a failure among the values can leave
  // it partly filled, so use it only after a true return.
  args.clear();
  size_t inputs = 0;
  for (const VarDefinition& p : params) inputs += isInput(p) ? 1 : 0;
  // Equal counts, with the range and duplicate tests below, mean that each slot gets exactly one
  // definition: for three kinds the numbers 3, 1, 2 pass, while 1, 1, 2 stop at the second 1.
  if (inputs != kinds.size()) {
    error = "[07002] the request takes " + std::to_string(kinds.size()) + " arguments, " + std::to_string(inputs) +
            " are defined";
    return false;
  }
  std::vector<bool> seen(kinds.size(), false);
  for (const VarDefinition& p : params) {
    if (!isInput(p)) continue;
    // The range tests come first because seen is indexed with number - 1.
    if (p.number < 1 || size_t(p.number) > kinds.size() || seen[p.number - 1]) {
      error = "[07009] argument " + std::to_string(p.number) + " is not an argument of the request";
      return false;
    }
    seen[p.number - 1] = true;
    const bool name = kinds[p.number - 1] == CatalogArgKind::Name;
    if (name ? p.type != kWireText : (p.type != kWireByte && p.type != kWireInt16 && p.type != kWireInt32)) {
      error = "[HY004] argument " + std::to_string(p.number) + (name ? " is a name" : " is a number") +
              ", wire type " + std::to_string(p.type) + " is not one";
      return false;
    }
  }
  args.assign(kinds.size(), CatalogArg{});
  for (const VarDefinition& p : params) {
    if (!isInput(p)) continue;
    int32_t indicator = 0;
    STRM_GetCompactInt32(in, &indicator);
    if (STRM_GetError(in) != 0) {
      error = "[08S01] argument indicator missing";
      return false;
    }
    // The slot is already null from the assign above, and no value is read for it.
    if (indicator < 0) continue;  // absent: null
    if (p.type == kWireText) {
      // Peeking at the size refuses an overlong name before its bytes are read. If the peek itself
      // fails, this limit is skipped and control goes on to readWireValue.
      const int32_t size = STRM_PeekStringSize(in);
      if (STRM_GetError(in) == 0 && size > kMaxCatalogArgBytes) {
        error = "[HY090] argument " + std::to_string(p.number) + " is longer than " +
                std::to_string(kMaxCatalogArgBytes) + " bytes";
        return false;
      }
    }
    SqlValue value;
    if (!readWireValue(in, p.type, value, error)) return false;
    CatalogArg& arg = args[p.number - 1];
    arg.null = false;
    if (p.type == kWireText)
      arg.text = std::move(value.bytes);
    else
      arg.number = value.integer;
  }
  return true;
}

}  // namespace crvtestsrv
