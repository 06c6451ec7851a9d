// xpstxml: the templates, column elements, records and values of the XML record-set files.
#include "framework/xpstxml.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "hxutilw/convert.h"
#include "hxutilw/rterror.h"
#include "ram/ramalloc.h"

// Macros, so that the compiler can join them into the template literals below; the named arrays
// hold the same texts.
#define XPST_R "http://crvdrv22.invalid/namespaces/halvorsund/xmlrecordset"
#define XPST_S "http://www.w3.org/1999/XMLSchema"
#define XPST_I "http://www.w3.org/1999/XMLSchema-instance"

const char XPST_RECORDSET_NAMESPACE[] = XPST_R;
const char XPST_SCHEMA_NAMESPACE[] = XPST_S;
const char XPST_SCHEMA_INSTANCE_NAMESPACE[] = XPST_I;

namespace {

/* ---- format 1: one file, the schema inline ---- */
// Ends inside the schemaLocation value: the base name, ".xml" and B2 follow.
const char kTemplateA[] =
    "<table xmlns=\"" XPST_S "\"\r\n"
    "       xmlns:xsi=\"" XPST_I "\"\r\n"
    "       xmlns:rs =\"" XPST_R "\"\r\n"
    "       targetNamespace=\"" XPST_R "\"\r\n"
    "       xsi:schemaLocation=\"" XPST_R " ";
// Closes the attribute, then opens the inline schema and stops inside recordType, where the column
// elements follow.
const char kTemplateB2[] =
    "\">\r\n"
    "    <schema elementFormDefault=\"qualified\"\r\n"
    "            attributeFormDefault=\"qualified\">\r\n"
    "        <element name=\"table\" type=\"rs:tableType\"/>\r\n"
    "        <complexType name=\"tableType\">\r\n"
    "            <element ref=\"schema\"/>\r\n"
    "            <element name=\"data\" type=\"rs:dataType\"/>\r\n"
    "        </complexType>\r\n"
    "        <complexType name=\"dataType\">\r\n"
    "            <element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\r\n"
    "        </complexType>\r\n"
    "        <complexType name=\"recordType\">\r\n";
// Closes exactly what kTemplateB2 left open, so the two must be changed together.
const char kTemplateE1[] =
    "        </complexType>\r\n"
    "    </schema>\r\n";
const char kTemplateF[] = "    <data>\r\n";
// Ends the data element opened by kTemplateF and the table element opened by kTemplateA.
const char kTemplateG1[] =
    "    </data>\r\n"
    "</table>\r\n";

/* ---- format 2: the data file and its schema file ---- */
// Ends inside the schemaLocation value: the base name, ".xsd" and H follow.
const char kTemplateC[] =
    "<table xmlns =\"" XPST_R "\"\r\n"
    "xmlns:xsi=\"" XPST_I "\"\r\n"
    "xsi:schemaLocation=\"" XPST_R " ";
const char kTemplateH[] = "\">\r\n";
// The records stand directly inside the table element in this format, so only that element is left
// to close.
const char kTemplateG2[] = "</table>\r\n";
// Stops inside recordType like kTemplateB2; kTemplateE2 closes it after the column elements.
const char kTemplateD[] =
    "<schema targetNamespace=\"" XPST_R "\"\r\n"
    "xmlns=\"" XPST_S "\"\r\n"
    "xmlns:rs=\"" XPST_R "\"\r\n"
    "elementFormDefault=\"qualified\"\r\n"
    "attributeFormDefault=\"qualified\">\r\n"
    "<element name=\"table\" type=\"rs:tableType\"/>\r\n"
    "<complexType name=\"tableType\">\r\n"
    "<element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\r\n"
    "</complexType>\r\n"
    "<complexType name=\"recordType\">\r\n";
const char kTemplateE2[] =
    "</complexType>\r\n"
    "</schema>\r\n";

// Borrows both texts: they must stay in place until the tag has been written.
struct Attribute {
  const char* name;
  const char* value;
  uint32_t length;
};

Attribute attr(const char* name, const char* value) {
  return {name, value, static_cast<uint32_t>(std::strlen(value))};
}

// blanks, '<', the tag, each attribute as name="value" (escaped), '/' for an empty element,
// '>', the line end.
int putTag(XPstOutput* out, uint32_t indent, const char* tag, const Attribute* attributes, uint32_t count,
           bool empty) {
  if (out->putBlanks(indent) != 0 || out->putChar('<') != 0 || out->putZ(tag) != 0) return 1;
  for (uint32_t i = 0; i < count; ++i) {
    // A value that cannot be carried by XML (result 2) is reported as 1 here, so the callers see a
    // single kind of failure.
    if (out->putChar(' ') != 0 || out->putZ(attributes[i].name) != 0 || out->put("=\"", 2) != 0 ||
        xmlEscapeAndPad(out, reinterpret_cast<const unsigned char*>(attributes[i].value), attributes[i].length, 0) !=
            0 ||
        out->putChar('"') != 0)
      return 1;
  }
  if (empty && out->putChar('/') != 0) return 1;
  return out->putChar('>') != 0 || out->putCrLf() != 0 ? 1 : 0;
}

int putEndTag(XPstOutput* out, uint32_t indent, const char* tag) {
  return out->putBlanks(indent) != 0 || out->put("</", 2) != 0 || out->putZ(tag) != 0 || out->putChar('>') != 0 ||
                 out->putCrLf() != 0
             ? 1
             : 0;
}

// What a column's element looks like.
enum class Form { Unknown, Plain, CharacterFacet, BinaryFacet, DecimalFacet, Integer, Float, Date, Boolean };

// Decides the shape of the column's schema element: one empty element with a type attribute, or an
// element around a simpleType with facets. LONGVARCHAR has no facet to state and is Plain, while
// LONGVARBINARY still has to name its encoding and so is a facet form.
Form formOf(int32_t sqlType) {
  switch (sqlType) {
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      return Form::Plain;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
    case SQL_CHAR:
    case SQL_WCHAR:
      return Form::CharacterFacet;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      return Form::BinaryFacet;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return Form::DecimalFacet;
    case SQL_BIT:
      return Form::Boolean;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return Form::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return Form::Float;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
      return Form::Date;
    default:
      return Form::Unknown;
  }
}

// Uses the same flag as xmlValueText, so the declared type covers the numbers written: a BIGINT
// with all bits set is 18446744073709551615 when unsigned, which "long" could not hold.
const char* integerTypeName(int32_t sqlType, bool isUnsigned) {
  switch (sqlType) {
    case SQL_TINYINT: return isUnsigned ? "unsignedByte" : "byte";
    case SQL_SMALLINT: return isUnsigned ? "unsignedShort" : "short";
    case SQL_INTEGER: return isUnsigned ? "unsignedInt" : "int";
    case SQL_BIGINT: return isUnsigned ? "unsignedLong" : "long";
    default: return nullptr;
  }
}

const char* floatTypeName(int32_t sqlType) {
  switch (sqlType) {
    case SQL_REAL: return "float";
    // ODBC's FLOAT is double precision; xmlValueText likewise reads it as a double.
    case SQL_FLOAT:
    case SQL_DOUBLE: return "double";
    default: return nullptr;
  }
}

const char* dateTypeName(int32_t sqlType) {
  switch (sqlType) {
    case SQL_TYPE_DATE:
    case SQL_DATE: return "date";
    case SQL_TYPE_TIME:
    case SQL_TIME: return "time";
    case SQL_TYPE_TIMESTAMP:
    // The name belongs with the schema namespace in XPST_S; the final XML Schema standard calls
    // this type dateTime, so the two would have to change together.
    case SQL_TIMESTAMP: return "timeInstant";
    default: return nullptr;
  }
}

}  // namespace

// Aborts here because the virtual call still reaches this class's abort; by the time the base's
// destructor runs, that override is out of reach.
XPstXmlPersist::~XPstXmlPersist() {
  // The base's destructor aborts a writer still open; the names are this class's own.
  if (state() != Closed) abort();
  freeNames();
}

void XPstXmlPersist::freeNames() {
  // Walks nameCount_ slots, which is why the array is allocated zeroed: a schema that failed
  // halfway has slots without a name. Resetting the count afterwards makes writeValue refuse until
  // a schema is written again.
  for (uint32_t i = 0; i < nameCount_; ++i) ramFree(names_[i].text);
  ramFree(names_);
  names_ = nullptr;
  nameCount_ = 0;
}

int XPstXmlPersist::abort() {
  // Pointers handed out by columnElementName end here.
  freeNames();
  builtHeader_.clear();
  return XPstPersist::abort();
}

// The text belongs to the writer and lasts until the names are freed or this column's schema is
// written again. A column without a name yet gives an empty text, not null.
const char* XPstXmlPersist::columnElementName(uint32_t index) const {
  return index < nameCount_ && names_[index].text != nullptr ? names_[index].text : "";
}

int XPstXmlPersist::open(const char16_t* finalPath, uint32_t length, uint32_t format) {
  // A writer in use goes straight to the base, which refuses it with 2, so the header and layout
  // of the running save stay as they are.
  if (state() != Closed) return XPstPersist::open(finalPath, length, format);
  // Checked before the base creates its temporary files, so a bad format leaves nothing to remove.
  if (format != 1 && format != 2) {
    raiseError(XPST_ERR_UNKNOWN_FORMAT);
    return 1;
  }
  // Has to come before the header is built, since baseName_ is taken from the path here. From this
  // point on a failure must abort, or the temporary files would stay.
  int rc = XPstPersist::open(finalPath, length, format);
  if (rc != 0) return rc;
  // The header that names the other part carries the base name inside an attribute value.
  builtHeader_.clear();
  XPstOutput header;
  header.attachMemory(&builtHeader_);
  const bool inlineSchema = format == 1;
  // Kept apart from the other results so that the error can tell a base name XML cannot carry (2)
  // from a header that could not be stored.
  int escaped = 0;
  if (header.putZ(inlineSchema ? kTemplateA : kTemplateC) != 0 ||
      (escaped = xmlEscapeAndPad(&header, reinterpret_cast<const unsigned char*>(baseName_.z()), baseName_.length,
                                 0)) != 0 ||
      header.putZ(inlineSchema ? ".xml" : ".xsd") != 0 || header.putZ(inlineSchema ? kTemplateB2 : kTemplateH) != 0 ||
      header.flush() != 0) {
    raiseError(escaped == 2 ? XPST_ERR_TEXT : XPST_ERR_NO_MEMORY);
    abort();
    return 1;
  }
  // A null header marks the place where builtHeader_ goes. In format 1 it opens the only file and
  // is written as the schema header; in format 2 it opens the data file and names the schema file,
  // so "orders" gives a location ending in "orders.xsd".
  if (inlineSchema) {
    schemaHeader_ = nullptr;
    schemaTrailer_ = kTemplateE1;
    dataHeader_ = kTemplateF;
    dataTrailer_ = kTemplateG1;
    // Columns of blanks that fit the nesting of this format's templates; values stand four deeper
    // than their record.
    elementIndent_ = 12;
    recordIndent_ = 8;
    valueIndent_ = 12;
  } else {
    schemaHeader_ = kTemplateD;
    schemaTrailer_ = kTemplateE2;
    dataHeader_ = nullptr;
    dataTrailer_ = kTemplateG2;
    elementIndent_ = 8;
    recordIndent_ = 4;
    valueIndent_ = 8;
  }
  return 0;
}

int XPstXmlPersist::writeSchemaHeader() {
  // In format 1 this is the data output itself, so the order of the calls (schema header, columns,
  // schema trailer, data header) is the layout of the file.
  XPstOutput* out = schemaOutput();
  if (schemaHeader_ != nullptr) return out->putZ(schemaHeader_);
  return out->put(builtHeader_.z(), builtHeader_.length);
}

int XPstXmlPersist::writeSchemaTrailer() { return schemaOutput()->putZ(schemaTrailer_); }

int XPstXmlPersist::writeDataHeader() {
  if (dataHeader_ != nullptr) return dataOut_.putZ(dataHeader_);
  return dataOut_.put(builtHeader_.z(), builtHeader_.length);
}

int XPstXmlPersist::writeDataTrailer() { return dataOut_.putZ(dataTrailer_); }

int XPstXmlPersist::writeRecordStart() {
  return dataOut_.putBlanks(recordIndent_) != 0 || dataOut_.putZ("<record>\r\n") != 0 ? 1 : 0;
}

int XPstXmlPersist::writeRecordEnd() {
  return dataOut_.putBlanks(recordIndent_) != 0 || dataOut_.putZ("</record>\r\n") != 0 ? 1 : 0;
}

int XPstXmlPersist::writeColumnSchema(uint32_t index) {
  if (index >= columnCount()) {
    raiseError(XPST_ERR_MISSING_ARGUMENT);
    return 1;
  }
  // The first column starts the names of this schema afresh (a writer may be opened again).
  if (index == 0 || names_ == nullptr || nameCount_ != columnCount()) {
    // Because column 0 discards all the names, columns are to be written from 0 upwards; writing
    // column 0 again later would leave the others without a name.
    freeNames();
    names_ = static_cast<ElementName*>(ramAllocZeroed(sizeof(ElementName) * columnCount()));
    if (names_ == nullptr) {
      raiseError(XPST_ERR_NO_MEMORY);
      return 1;
    }
    // Set only once the array exists, so a failed allocation leaves a count of 0 and freeNames has
    // no slots to walk.
    nameCount_ = columnCount();
  }
  const XmlColumnInfo& column = columns()[index];
  RtString encoded(RtEncodingUtf8);
  // Unnamed columns are numbered from 1, so an empty name at index 0 becomes "column1".
  if (xmlEncodeName(column.name, column.nameLength, index + 1, &encoded) != 0) return 1;
  // The slot may hold a name already if the same column is written twice. The length is cleared
  // before the copy, so a failed copy does not leave a length without a text.
  ramFree(names_[index].text);
  names_[index].length = 0;
  // A copy of its own, since encoded ends with this call while writeValue needs the name for the
  // tags of each record. Using the stored form in both places keeps the data's element names equal
  // to the schema's.
  names_[index].text = ramDupA(encoded.z(), encoded.length);
  if (names_[index].text == nullptr) {
    raiseError(XPST_ERR_NO_MEMORY);
    return 1;
  }
  names_[index].length = encoded.length;
  return putColumnElement(index);
}

int XPstXmlPersist::putColumnElement(uint32_t index) {
  const XmlColumnInfo& column = columns()[index];
  XPstOutput* out = schemaOutput();
  const uint32_t e = elementIndent_;
  const char* name = names_[index].text;
  // SQL_NULLABLE_UNKNOWN may hold NULLs: only a column known to have none is required.
  const char* minOccurs = column.nullable == SQL_NO_NULLS ? "1" : "0";
  const Form form = formOf(column.sqlType);
  const char* plainType = nullptr;
  switch (form) {
    case Form::Unknown:
      raiseError(XPST_ERR_NO_XML_TYPE)->addArgInt(column.sqlType);
      return 1;
    case Form::Plain:
      plainType = "string";
      break;
    case Form::Boolean:
      plainType = "boolean";
      break;
    case Form::Integer:
      plainType = integerTypeName(column.sqlType, column.isUnsigned != 0);
      // Reached only if formOf calls a type an integer that integerTypeName does not list; the
      // float and date cases guard their tables the same way.
      if (plainType == nullptr) {
        raiseError(XPST_ERR_NO_INTEGER_NAME);
        return 1;
      }
      break;
    case Form::Float:
      plainType = floatTypeName(column.sqlType);
      if (plainType == nullptr) {
        raiseError(XPST_ERR_NO_FLOAT_NAME);
        return 1;
      }
      break;
    case Form::Date:
      plainType = dateTypeName(column.sqlType);
      if (plainType == nullptr) {
        raiseError(XPST_ERR_NO_DATE_NAME);
        return 1;
      }
      break;
    default:
      break;
  }
  // The three attributes say everything for these types, so a single empty element is enough; the
  // facet forms have left plainType null.
  if (plainType != nullptr) {
    const Attribute attributes[] = {attr("name", name), attr("minOccurs", minOccurs), attr("type", plainType)};
    if (putTag(out, e, "element", attributes, 3, true) != 0) {
      raiseError(XPST_ERR_START_TAG);
      return 1;
    }
    return 0;
  }

  // The facet forms: a simple type restricted by one or two facets.
  char size[32], precision[32], scale[32];
  // The facets keep pointers into these three buffers, so they have to live until the facet tags
  // are written below.
  u64ToTextZA(size, column.size);
  u64ToTextZA(precision, column.precision);
  u64ToTextZA(scale, column.scale);
  const char* base = nullptr;
  // Room for two facets. addFacet does not check the count, so a type that needs a third must
  // enlarge both arrays first.
  Attribute facets[2][1];
  const char* facetNames[2] = {nullptr, nullptr};
  uint32_t facetCount = 0;
  auto addFacet = [&](const char* facet, const char* value) {
    facetNames[facetCount] = facet;
    facets[facetCount][0] = attr("value", value);
    ++facetCount;
  };
  switch (column.sqlType) {
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      base = "string";
      // An upper limit, because xmlValueText writes VARCHAR values at their own length; the CHAR
      // types are padded and state a fixed length instead.
      addFacet("maxLength", size);
      break;
    case SQL_CHAR:
    case SQL_WCHAR:
      base = "string";
      addFacet("length", size);
      break;
    case SQL_LONGVARBINARY:
      base = "binary";
      // No length facet here, unlike the other two binary types.
      addFacet("encoding", "hex");
      break;
    case SQL_VARBINARY:
      base = "binary";
      addFacet("encoding", "hex");
      addFacet("maxLength", size);
      break;
    case SQL_BINARY:
      base = "binary";
      addFacet("encoding", "hex");
      // The size stays in bytes although the hexadecimal text has two digits for each: BINARY(4)
      // declares length 4 and its values have 8 digits.
      addFacet("length", size);
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      base = "decimal";
      // DECIMAL(10,2) gets precision 10 and scale 2.
      addFacet("precision", precision);
      addFacet("scale", scale);
      break;
    default:
      raiseError(XPST_ERR_NO_FACET_FORM);
      return 1;
  }
  const Attribute element[] = {attr("name", name), attr("minOccurs", minOccurs)};
  const Attribute simpleType[] = {attr("base", base)};
  // Each level stands four blanks deeper than the one around it: in format 1 the element is at 12,
  // the simpleType at 16 and the facets at 20.
  if (putTag(out, e, "element", element, 2, false) != 0 || putTag(out, e + 4, "simpleType", simpleType, 1, false) != 0) {
    raiseError(XPST_ERR_START_TAG);
    return 1;
  }
  for (uint32_t i = 0; i < facetCount; ++i) {
    if (putTag(out, e + 8, facetNames[i], facets[i], 1, true) != 0) {
      raiseError(XPST_ERR_START_TAG);
      return 1;
    }
  }
  if (putEndTag(out, e + 4, "simpleType") != 0 || putEndTag(out, e, "element") != 0) {
    raiseError(XPST_ERR_END_TAG);
    return 1;
  }
  return 0;
}

int XPstXmlPersist::writeValue(uint32_t index, const unsigned char* bytes, int32_t length) {
  // The second test catches a value written before the schema or after an abort, when there is no
  // name to put in the tags.
  if (index >= columnCount() || index >= nameCount_) {
    raiseError(XPST_ERR_MISSING_ARGUMENT);
    return 1;
  }
  const XmlColumnInfo& column = columns()[index];
  if (length < 0) {
    // Agrees with the minOccurs of 0 that putColumnElement gave the column. An empty string has
    // length 0 and does get its element, so the two stay distinct in the file.
    if (column.nullable != SQL_NO_NULLS) return 0;  // a NULL is an absent element
    // The schema has declared this column as required, so leaving the element out would contradict
    // it.
    postForColumn(XPST_ERR_NULL_NOT_NULLABLE, index);
    return 1;
  }
  const ElementName& name = names_[index];
  // Start tag, value and end tag stay on one line: a line break between them would become part of
  // the value.
  if (dataOut_.putBlanks(valueIndent_) != 0 || dataOut_.putChar('<') != 0 || dataOut_.put(name.text, name.length) != 0 ||
      dataOut_.putChar('>') != 0) {
    postForColumn(XPST_ERR_VALUE_START_TAG, index);
    return 1;
  }
  // Results 1 and 2 get the same number. After a 1 the output has already posted its own file
  // error, so both are then in the list; after a 2 this is the only message, and the column's name
  // shows where the value stands.
  if (xmlValueText(&dataOut_, column, bytes, static_cast<size_t>(length)) != 0) {
    postForColumn(XPST_ERR_VALUE_TEXT, index);
    return 1;
  }
  if (dataOut_.put("</", 2) != 0 || dataOut_.put(name.text, name.length) != 0 || dataOut_.putChar('>') != 0 ||
      dataOut_.putCrLf() != 0) {
    postForColumn(XPST_ERR_VALUE_END_TAG, index);
    return 1;
  }
  return 0;
}
