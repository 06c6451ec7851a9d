#ifndef DRIVER_XA_H
#define DRIVER_XA_H
/* The X/Open XA declarations the driver's switch is built on: one declaration for the driver, the
** framework and test programs alike. */
#include "platform/xa.h"
#endif
