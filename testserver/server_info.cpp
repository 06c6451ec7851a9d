// The server information items (server_info.h).
#include "server_info.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "config.h"

namespace crvtestsrv {
namespace {

// Every item of the driver's table (groups of servers up to 5.5).
constexpr uint32_t kItems[] = {
    11014, 11025, 11026, 11027, 11028, 11029, 11100, 11101, 11102, 11103, 11104, 11105, 11106, 11107, 11108, 11109,
    11110, 11111, 11112, 11113, 11114, 11115, 11116, 11117, 11118, 11119, 11120, 11121, 11122, 11123, 11124, 11125,
    11126, 11127, 11128, 11129, 11130, 11131, 11132, 11133, 11144, 11146, 11147, 11148, 11149, 11150, 11151, 11152,
    11153, 11154, 11155, 11156, 11157, 11158, 11159, 11160, 11161, 11162, 11163, 11164, 11165, 11166, 11167, 11168,
    11169, 11200, 11201, 11203, 11204, 11205, 11206, 11207, 11208, 11209, 11210, 11211, 11212, 11213, 11214, 11215,
    11216, 11217, 11218, 11219, 11220, 11221, 11222, 11223, 11224, 11226, 11227, 11228, 11229, 11230, 11231, 11232,
    11233, 11234, 11235, 11236, 11237, 11238, 11239, 11240, 11241, 11243, 11244, 11245, 11246, 11247, 11248, 11249,
    11251, 11252, 11253, 11254, 11255, 11256, 11257, 11258, 11259, 11260, 11261, 11262, 11263, 11264, 11265, 11266,
    11267, 11268, 11270, 11275, 11276, 11277, 11278, 11279, 11280, 11281};

constexpr int32_t kSerializable = 8;  // SQL_TXN_SERIALIZABLE: SQLite's only isolation
constexpr int32_t kMixedCase = 4;     // SQL_IC_MIXED: names match without regard to case, kept as written
constexpr int32_t kTransactionsAll = 2;  // SQL_TC_ALL: DDL and DML alike inside a transaction
// SQL_OJ_LEFT | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED | SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS
constexpr int32_t kOuterJoins = 0x1 | 0x8 | 0x10 | 0x20 | 0x40;

// SQLite's version in the "##.##.####" form SQLGetInfo(SQL_DBMS_VER) has.
std::string sqliteVersion() {
  const int n = sqlite3_libversion_number();  // X * 1000000 + Y * 1000 + Z
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", n / 1000000 % 100, n / 1000 % 1000 % 100, n % 1000);
  return text;
}

}  // namespace

bool serverInformation(uint32_t id, const ServerConfig& config, int32_t& number, std::string& text) {
  if (!std::binary_search(std::begin(kItems), std::end(kItems), id)) return false;
  number = 0;
  text.clear();
  switch (id) {
    case 11025: number = static_cast<int32_t>(config.catalogFunctions); break;
    case 11026: number = config.queryTimeoutSupported ? 1 : 0; break;  // kept, never enforced
    case 11027: text = std::string("rowid"); break;  // the row id every ordinary table has
    case 11028: number = 8; break;  // row ids are offered
    case 11029: number = 0; break;
    case 11101: number = 1; break;  // every table the user sees can be read
    case 11103: number = 0; break;  // autocommit: transactions end by Commit and Rollback
    case 11128: text = std::string("main"); break;  // current catalog
    case 11129: text = std::string("SQLite"); break;
    case 11130: text = sqliteVersion(); break;
    case 11131: number = 1; break;  // ORDER BY takes expressions
    case 11132: number = kMixedCase; break;  // identifier case
    case 11133: text = std::string("\""); break;  // identifier quote
    case 11146: number = 0; break;  // schema name length: SQLite has no schemas
    case 11148: number = 0; break;  // catalog name length: nor catalogs
    case 11155: number = 1; break;  // outer joins
    case 11161: text = std::string("\\"); break;  // the escape of the catalog requests' LIKE patterns
    case 11164: text = std::string("table"); break;
    case 11166: number = kTransactionsAll; break;
    case 11167: number = kSerializable; break;  // default isolation
    case 11168: number = kSerializable; break;  // the isolations offered
    case 11216: number = static_cast<int32_t>(config.describeParameters); break;  // 0: not described
    case 11239: number = kOuterJoins; break;
    case 11241: number = kMixedCase; break;  // quoted identifier case
    case 11277: text = std::string("crvtestsrv over SQLite"); break;
    case 11281: number = 0; break;  // no unsigned types
    default: break;
  }
  return true;
}

std::string serverInformationRefusal(uint32_t id, int16_t type, int32_t number, const std::string& text) {
  constexpr int16_t kInteger = 3;
  if (id == 11167 && type == kInteger && number != kSerializable)
    return "[HYC00] SQLite offers only serializable isolation";
  if (id == 11128 && type != kInteger && text != "main") return "[HYC00] SQLite has no catalog other than main";
  return std::string();
}

}  // namespace crvtestsrv
