// The server information items (server_info.h).
#include "server_info.h"

#include <algorithm>
#include <iterator>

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

}  // namespace

bool serverInformation(uint32_t id, int32_t& number, std::string& text) {
  if (!std::binary_search(std::begin(kItems), std::end(kItems), id)) return false;
  number = 0;
  text.clear();
  switch (id) {
    case 11103: number = 0; break;              // autocommit: transactions end by Commit and Rollback
    case 11128: text = std::string("main"); break;  // current catalog
    case 11133: text = std::string("\""); break;    // identifier quote
    case 11167: number = kSerializable; break;
    case 11277: text = std::string("crvtestsrv over SQLite"); break;
    default: break;
  }
  return true;
}

}  // namespace crvtestsrv
