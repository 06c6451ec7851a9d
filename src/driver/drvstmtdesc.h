/*
** drvstmtdesc: the statement's implementation descriptors and their records.  The IRD record of
** a result column carries how the column travels from the server (wire type, sizes, its slots in
** the row image); the IPD record of a parameter, and the key-column record of the CURRENT OF
** emulation, carry the parameter's server-side buffer (ParamServerBuffer), whose arrays the
** client core reads at execution.
*/
#ifndef DRIVER_DRVSTMTDESC_H
#define DRIVER_DRVSTMTDESC_H

#include <cstdint>

#include "framework/basedsc.h"
#include "framework/basedscr.h"

/* The server-side buffer of one parameter.  Arrays are ramAlloc'd and hold one element per
** parameter row (capacity rows). */
struct ParamServerBuffer {
  uint16_t wireType = 0;         // CL_WireDataType: 1..11
  uint32_t valueSize = 0;        // column size in characters or bytes
  uint32_t elementSize = 0;      // bytes of one value as sent
  uint32_t conversionKind = 0;   // framework C representation of the value
  uint8_t* data = nullptr;       // capacity * elementSize bytes
  uint32_t allocatedSize = 0;    // bytes of data
  int32_t* lengths = nullptr;    // one per row
  int32_t* indicators = nullptr; // one per row; -1 = NULL
  uint32_t capacity = 0;         // rows the three arrays hold
  uint32_t defined = 0;          // the definition reached the client core
  uint32_t dataAtExecution = 0;  // the value went piecewise
  uint32_t reserved = 0;
  int16_t definedType = 0;       // the IPD's SQL type and scale the fields above were made for
  int16_t definedScale = 0;
  char* codePage = nullptr;      // server character set of the parameter (ramAlloc), or null

  /* Frees the three arrays and the code page; the sizes and flags stay. */
  void releaseArrays();
};

class CorvantisIRDRecord : public BaseIRDRecord {
 public:
  explicit CorvantisIRDRecord(BaseDescriptor* owner);
  ~CorvantisIRDRecord() override;

  char16_t* ownTypeName = nullptr;   // when the type table has no entry for the column (ramAlloc)
  uint32_t longColumn = 0;           // fetched piecewise
  uint16_t wireType = 0;
  uint32_t bufferSize = 0;
  uint32_t transferSize = 0;         // octets reserved in the row image
  uint32_t conversionKind = 0;
  uint8_t* dataSlot = nullptr;       // into the statement's row image
  int32_t* lengthSlot = nullptr;
  int32_t* indicatorSlot = nullptr;  // null for a long column
  char* codePageName = nullptr;      // the column's server character set (ramAlloc), or null
};

class CorvantisIPDRecord : public BaseIPDRecord {
 public:
  CorvantisIPDRecord(BaseDescriptor* owner, int16_t number);
  ~CorvantisIPDRecord() override;
  virtual ParamServerBuffer* getServerBuffer() { return &serverBuffer; }

  ParamServerBuffer serverBuffer;
};

class CorvantisCofCRecord : public BaseCofCRecord {
 public:
  explicit CorvantisCofCRecord(BaseDescriptor* owner);
  ~CorvantisCofCRecord() override;
  virtual ParamServerBuffer* getServerBuffer() { return &serverBuffer; }

  ParamServerBuffer serverBuffer;
};

/* The server buffer of a parameter record of either kind (IPD or CofC), null for any other. */
ParamServerBuffer* paramServerBufferOf(BaseDescRecord* record);

class CorvantisIRDDescriptor : public BaseIRDDescriptor {
 public:
  explicit CorvantisIRDDescriptor(BaseStatement* statement);
  ~CorvantisIRDDescriptor() override;
  int createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) override;

 private:
  CorvantisIRDRecord bookmark_;
};

class CorvantisIPDDescriptor : public BaseImplDescriptor {
 public:
  explicit CorvantisIPDDescriptor(BaseStatement* statement);
  ~CorvantisIPDDescriptor() override;
  int createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) override;

 private:
  CorvantisIPDRecord bookmark_;
};

class CorvantisCofCDescriptor : public BaseCofCDescriptor {
 public:
  explicit CorvantisCofCDescriptor(BaseConnection* connection) : BaseCofCDescriptor(connection) {}
  int createRecord(BaseDescriptor* owner, int16_t number, BaseDescRecord** out) override;
};

#endif
