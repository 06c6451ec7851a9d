// The arguments of a catalog request (ExecRSN 1-10): the client defines one input parameter per
// argument (ExtendedDefine, kind 2, numbered from 1 in the order of the request's argument
// list) and sends their values with the request, as for an execution.  Names travel as wire type
// 4 (an empty name as a zero-length value, an absent one with indicator -1), the small numbers
// of SQLSpecialColumns and SQLStatistics as wire type 2.
//
// A client's argument list is checked before any value costs memory: exactly the request's
// argument count, each number once, each of its kind, and no name longer than
// kMaxCatalogArgBytes.
#ifndef TESTSERVER_CATALOG_ARGS_H
#define TESTSERVER_CATALOG_ARGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sql_verbs.h"
#include "vobb/strmlib.h"

namespace crvtestsrv {

// Longest name argument taken (bytes of UTF-8); catalog names are far shorter.
constexpr int32_t kMaxCatalogArgBytes = 4096;

enum class CatalogArgKind { Name, Number };

struct CatalogArg {
  bool null = true;
  std::string text;    // a name (when not null)
  int64_t number = 0;  // a number (0 when null)
};

// The argument kinds of catalog request `request` in order; empty when it is no catalog request
// taking arguments this way (11, the type table, takes none).
std::vector<CatalogArgKind> catalogArgKinds(int16_t request);

// Reads the values of the cursor's input parameter definitions as the arguments of `kinds`.
// False with an SQLSTATE text in `error` when they do not fit the request.
bool readCatalogArgs(STRM_Stream* in, const std::vector<VarDefinition>& params,
                     const std::vector<CatalogArgKind>& kinds, std::vector<CatalogArg>& args, std::string& error);

}  // namespace crvtestsrv

#endif
