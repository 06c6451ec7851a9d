// fwmsg: the connection layer's string table.
#include "framework/fwmsg.h"

#include <mutex>

#include "framework/valuekind.h"
#include "framework/valueprim.h"
#include "hxutilw/drvstr.h"

namespace {

const RtStringTableEntry kMessages[] = {
    {FW_MSG_INVALID_CONNECT_ATTRIBUTE, "Invalid attribute in connection string: %s1."},
    {FW_MSG_TRANSLATION_ERROR, "Error using translation DLL.  %s1."},
    {FW_MSG_TRANSLATION_SIZE, "Error using translation DLL.  Output buffer size not equal to input buffer size."},
    {FW_MSG_CANNOT_CONVERT_COLUMN, "Unable to convert column %d1.  Cannot convert from SQL type %d2 to C type %d3."},
    {FW_MSG_CANNOT_CONVERT_PARAMETER, "Unable to convert parameter %d1.  Cannot convert from C type %d2 to SQL type %d3."},
    {FW_MSG_NUMERIC_OVERFLOW, "Numeric overflow."},
    {FW_MSG_PRODUCT_NAME, "Corvantis"},
    {FW_MSG_SCHEMA_TERM, "schema"},
    {FW_MSG_CATALOG_TERM, "catalog"},
    {FW_MSG_PROCEDURE_TERM, "procedure"},
    {FW_MSG_TABLE_TERM, "table"},
};

}  // namespace

void fwRegisterMessages() {
  static std::once_flag once;
  std::call_once(once, [] { rtRegisterStringTable(kMessages, sizeof kMessages / sizeof kMessages[0]); });
}
