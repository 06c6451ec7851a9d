/*
** xpstxml: the XML texts of the record-set writer.  Format 1 writes one .xml file whose schema
** sits inline before the data; format 2 writes the data into the named file and the schema into
** a .xsd file of the same base name beside it.  Texts are UTF-8 with CR LF line ends; the fixed
** parts are the templates below, byte for byte.
**
** Column names become element names through xmlEncodeName (xpstvalue.h), the same encoded name
** in the schema's name="..." and as the value's element, so that any column name (markup
** characters, blanks, a leading digit, ':') still gives a well-formed file.
*/
#ifndef FRAMEWORK_XPSTXML_H
#define FRAMEWORK_XPSTXML_H

#include <cstdint>

#include "framework/xpstpersist.h"

/* The record-set namespace of both formats, and the schema namespaces the files name. */
extern const char XPST_RECORDSET_NAMESPACE[];
extern const char XPST_SCHEMA_NAMESPACE[];
extern const char XPST_SCHEMA_INSTANCE_NAMESPACE[];

class XPstXmlPersist : public XPstPersist {
 public:
  XPstXmlPersist() = default;
  ~XPstXmlPersist() override;

  int open(const char16_t* finalPath, uint32_t length, uint32_t format) override;
  int abort() override;

  int writeSchemaHeader() override;
  int writeSchemaTrailer() override;
  int writeColumnSchema(uint32_t index) override;
  int writeDataHeader() override;
  int writeDataTrailer() override;
  int writeRecordStart() override;
  int writeRecordEnd() override;
  int writeValue(uint32_t index, const unsigned char* bytes, int32_t length) override;

  uint32_t elementIndent() const { return elementIndent_; }
  uint32_t recordIndent() const { return recordIndent_; }
  uint32_t valueIndent() const { return valueIndent_; }
  /* The encoded element name of a column (after its schema element was written), UTF-8. */
  const char* columnElementName(uint32_t index) const;

 private:
  struct ElementName {
    char* text;
    uint32_t length;
  };
  void freeNames();
  int putColumnElement(uint32_t index);

  const char* schemaHeader_ = nullptr;  // format 2 (format 1 builds its own: builtHeader_)
  const char* schemaTrailer_ = nullptr;
  const char* dataHeader_ = nullptr;    // format 1 (format 2 builds its own: builtHeader_)
  const char* dataTrailer_ = nullptr;
  uint32_t elementIndent_ = 0;
  uint32_t recordIndent_ = 0;
  uint32_t valueIndent_ = 0;
  RtString builtHeader_;  // the header that names the other part: "<B>.xml" or "<B>.xsd"
  ElementName* names_ = nullptr;
  uint32_t nameCount_ = 0;
};

#endif
