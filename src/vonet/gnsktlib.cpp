/*
** gnsktlib: socket helpers of the TCP transport.  See gnsktlib.h for the two levels and their
** records.  The resolver calls (getaddrinfo, getnameinfo, getservby..._r) report their own
** codes rather than errno: a failed look-up is recorded with the resolver's code (EAI_...; the
** errno for EAI_SYSTEM), a services look-up that finds nothing with GNSKT_NOT_FOUND_ERRNO.
*/
#include "vonet/gnsktlib.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "vobb/memmgr.h"
#include "vobb/svcdb.h"

namespace {

// Wraps the socket and resolver calls in two layers that answer 0 for success and 1 for failure
// and report details through the caller's error stack. The GnSkt functions make the system or
// look-up call and push an entry with the platform's own code. The GNSKT functions build on them,
// or call the system themselves, and add an entry of origin ERRLIB_ORIGIN_SOCKET, so a failed call
// usually leaves the cause first and the transport's diagnostic after it. The layer handles IPv4
// only, and addresses travel through it in network byte order. No state is kept between calls.
constexpr size_t kServiceBufferSize = 4096;

// The error code arrives by value, so errno is read before the push runs and nothing done inside
// the push can change the recorded code.
void pushSystem(ERRLIB_ErrorStack* stack, int32_t error, const char* call, const char* operation, int line) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, error, ERRLIB_ORIGIN_WINSOCK, nullptr, call, operation, line,
                         nullptr);
}

void pushOwn(ERRLIB_ErrorStack* stack, int32_t id, const char* operation, int line) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_SOCKET, nullptr, nullptr, operation, line,
                         nullptr);
}

// For EAI_SYSTEM this reads errno, so call it straight after the failed resolver call, before
// anything else can overwrite errno.
int32_t resolverError(int code) { return code == EAI_SYSTEM ? errno : code; }

// FIONBIO takes a pointer to an int: 0 makes the socket blocking, 1 non-blocking. Only the system
// entry is pushed here; the GNSKT callers add their own.
int setNonBlocking(GNSKT_Socket socket, int value, const char* operation, ERRLIB_ErrorStack* stack) {
  if (ioctl(socket, FIONBIO, &value) != 0) {
    pushSystem(stack, errno, "ioctl", operation, __LINE__);
    return 1;
  }
  return 0;
}

int setIntOption(GNSKT_Socket socket, int level, int option, uint8_t flag, const char* platformOperation,
                 const char* operation, ERRLIB_ErrorStack* stack) {
  // These options are read as a full int, so the one-byte flag is widened first; handing over the
  // byte itself with size 1 would be refused.
  int value = flag;
  if (setsockopt(socket, level, option, &value, sizeof value) != 0) {
    pushSystem(stack, errno, "setsockopt", platformOperation, __LINE__);
    pushOwn(stack, GNSKT_ERR_CALL, operation, __LINE__);
    return 1;
  }
  return 0;
}

}  // namespace

// POSIX sockets need no library start-up or clean-up, so the version argument is ignored and both
// calls succeed.
int GnSktLibStartup(uint16_t) { return 0; }
int GnSktLibCleanup() { return 0; }

int GnSktBlocking(GNSKT_Socket socket, ERRLIB_ErrorStack* stack) {
  return setNonBlocking(socket, 0, "GnSktBlocking", stack);
}

int GnSktNonBlocking(GNSKT_Socket socket, ERRLIB_ErrorStack* stack) {
  return setNonBlocking(socket, 1, "GnSktNonBlocking", stack);
}

int GnSktGetHostByName(const char* hostName, uint32_t* address, ERRLIB_ErrorStack* stack) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Fixing the socket type keeps the resolver from listing the same address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int code = getaddrinfo(hostName, nullptr, &hints, &result);
  if (code != 0) {
    pushSystem(stack, resolverError(code), "getaddrinfo", "GnSktGetHostByName", __LINE__);
    return 1;
  }
  uint32_t found = INADDR_NONE;
  // The first IPv4 entry wins. The address is copied out by value because the list is freed right
  // after the loop, and *address is written only once a usable one was found.
  for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      found = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(result);
  /* The all-ones address names no host (it is what a failed conversion answers), so a resolver
  ** that parses it as numeric text has not found one either. */
  if (found == INADDR_NONE) {
    pushSystem(stack, EAI_NONAME, "getaddrinfo", "GnSktGetHostByName", __LINE__);
    return 1;
  }
  *address = found;
  return 0;
}

int GnSktGetHostByAddr(uint32_t address, char** name, ERRLIB_ErrorStack* stack) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_addr.s_addr = address;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes a missing reverse entry a failure; without it the resolver would answer with
  // the numeric text and callers could not tell that from a name.
  int code = getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, host, sizeof host,
                         nullptr, 0, NI_NAMEREQD);
  if (code != 0) {
    pushSystem(stack, resolverError(code), "getnameinfo", "GnSktGetHostByAddr", __LINE__);
    return 1;
  }
  // The caller owns the copy and releases it with MMFLAT_FREE, as GNSKT_Addr_In2Str does.
  char* copy = MMFLAT_STRDUP(host, stack);
  if (copy == nullptr) return 1;
  *name = copy;
  return 0;
}

int GnSktGetServByName(const char* serviceName, const char* protocolName, uint16_t* port, ERRLIB_ErrorStack* stack) {
  servent entry{};
  servent* result = nullptr;
  char buffer[kServiceBufferSize];
  // The entry's strings live in the stack buffer, so only the port number may leave this function.
  // It stays in network byte order, ready for sin_port: port 1500 is stored as bytes 05 DC and
  // reads as 56325 on a little-endian machine.
  int code = getservbyname_r(serviceName, protocolName, &entry, buffer, sizeof buffer, &result);
  // A service that is not found can come back as code 0 with a null result, so both must be
  // checked before the port is read.
  if (code != 0 || result == nullptr) {
    pushSystem(stack, code != 0 ? code : GNSKT_NOT_FOUND_ERRNO, "getservbyname", "GnSktGetServByName", __LINE__);
    return 1;
  }
  *port = static_cast<uint16_t>(result->s_port);
  return 0;
}

int GnSktGetServByPort(uint32_t port, const char* protocolName, char** name, ERRLIB_ErrorStack* stack) {
  int code = 0;
  int rc = SVCDB_NameByPort(port, protocolName, name, &code, stack);
  // Only a positive result is recorded here with its code; a negative one also becomes 1 but adds
  // no entry at this level.
  if (rc > 0) pushSystem(stack, code, "getservbyport", "GnSktGetServByPort", __LINE__);
  return rc != 0 ? 1 : 0;
}

int GNSKT_Blocking(GNSKT_Socket socket, ERRLIB_ErrorStack* stack) {
  if (GnSktBlocking(socket, stack) != 0) {
    pushOwn(stack, GNSKT_ERR_CALL, "GNSKT_Blocking", __LINE__);
    return 1;
  }
  return 0;
}

int GNSKT_NonBlocking(GNSKT_Socket socket, ERRLIB_ErrorStack* stack) {
  if (GnSktNonBlocking(socket, stack) != 0) {
    pushOwn(stack, GNSKT_ERR_CALL, "GNSKT_NonBlocking", __LINE__);
    return 1;
  }
  return 0;
}

int GNSKT_KeepAlive_Set(uint8_t flag, GNSKT_Socket socket, ERRLIB_ErrorStack* stack) {
  return setIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, flag, "GNSKT_KeepAliveSet", "GNSKT_KeepAlive_Set", stack);
}

int GNSKT_TCPNoDelay_Set(uint8_t flag, GNSKT_Socket socket, ERRLIB_ErrorStack* stack) {
  return setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, flag, "GNSKT_TCPNoDelay_Set", "GNSKT_TCPNoDelay_Set", stack);
}

int GNSKT_KeepAlive_Enable(GNSKT_Socket socket, ERRLIB_ErrorStack* stack) { return GNSKT_KeepAlive_Set(1, socket, stack); }

int GNSKT_TCPNoDelay_Enable(GNSKT_Socket socket, ERRLIB_ErrorStack* stack) {
  return GNSKT_TCPNoDelay_Set(1, socket, stack);
}

namespace {

// getsockname and getpeername share this signature, which lets one reader serve both ends of a
// connection.
typedef int (*AddressCall)(int, sockaddr*, socklen_t*);

int readAddress(GNSKT_Socket socket, sockaddr_in* address, AddressCall call, const char* callName,
                const char* operation, ERRLIB_ErrorStack* stack) {
  if (address == nullptr) {
    pushOwn(stack, GNSKT_ERR_ARGUMENT, operation, __LINE__);
    return 1;
  }
  sockaddr_in value{};
  // The length goes in as the room available, so the kernel writes no more than one sockaddr_in.
  // Reading into a local leaves the caller's record untouched on failure.
  socklen_t length = sizeof value;
  if (call(socket, reinterpret_cast<sockaddr*>(&value), &length) != 0) {
    pushSystem(stack, errno, callName, operation, __LINE__);
    pushOwn(stack, GNSKT_ERR_CALL, operation, __LINE__);
    return 1;
  }
  *address = value;
  return 0;
}

}  // namespace

int GNSKT_LocAddr_Get(GNSKT_Socket socket, sockaddr_in* address, ERRLIB_ErrorStack* stack) {
  return readAddress(socket, address, getsockname, "getsockname", "GNSKT_LocAddr_Get", stack);
}

int GNSKT_PeerAddr_Get(GNSKT_Socket socket, sockaddr_in* address, ERRLIB_ErrorStack* stack) {
  return readAddress(socket, address, getpeername, "getpeername", "GNSKT_PeerAddr_Get", stack);
}

// The return value tells whether the query worked; the socket's pending error goes to *error, 0
// meaning none. Reading SO_ERROR also clears it, so a second call does not see the same error
// again and the caller must keep the value.
int GNSKT_IntError_Get(GNSKT_Socket socket, int* error, ERRLIB_ErrorStack* stack) {
  if (error == nullptr) {
    pushOwn(stack, GNSKT_ERR_ARGUMENT, "GNSKT_IntError_Get", __LINE__);
    return 1;
  }
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length) != 0) {
    pushSystem(stack, errno, "getsockopt", "GNSKT_IntError_Get", __LINE__);
    pushOwn(stack, GNSKT_ERR_CALL, "GNSKT_IntError_Get", __LINE__);
    return 1;
  }
  *error = value;
  return 0;
}

int GNSKT_GetServByName(const char* serviceName, const char* protocolName, uint16_t* port, ERRLIB_ErrorStack* stack) {
  if (serviceName == nullptr || protocolName == nullptr || port == nullptr) {
    pushOwn(stack, GNSKT_ERR_ARGUMENT, "GNSKT_GetServByName", __LINE__);
    return 1;
  }
  if (GnSktGetServByName(serviceName, protocolName, port, stack) != 0) {
    pushOwn(stack, GNSKT_ERR_LOOKUP, "GNSKT_GetServByName", __LINE__);
    return 1;
  }
  return 0;
}

int GNSKT_ServiceName_Get(uint32_t port, const char* protocolName, char** name, ERRLIB_ErrorStack* stack) {
  if (protocolName == nullptr || name == nullptr) {
    pushOwn(stack, GNSKT_ERR_ARGUMENT, "GNSKT_ServiceName_Get", __LINE__);
    return 1;
  }
  if (GnSktGetServByPort(port, protocolName, name, stack) != 0) {
    pushOwn(stack, GNSKT_ERR_LOOKUP, "GNSKT_ServiceName_Get", __LINE__);
    return 1;
  }
  return 0;
}

int GNSKT_Addr_Str2In(const char* text, uint32_t* address, ERRLIB_ErrorStack* stack) {
  if (text == nullptr || address == nullptr) {
    pushOwn(stack, GNSKT_ERR_ARGUMENT, "GNSKT_Addr_Str2In", __LINE__);
    return 1;
  }
  uint32_t value = inet_addr(text);
  if (value == INADDR_NONE && GnSktGetHostByName(text, &value, stack) != 0) {
    pushOwn(stack, GNSKT_ERR_CALL, "GNSKT_Addr_Str2In", __LINE__);
    return 1;
  }
  *address = value;
  return 0;
}

// Writes the host name when the address has one, else the dotted form.
int GNSKT_Addr_In2Str(uint32_t address, char* buffer, size_t size, ERRLIB_ErrorStack* stack) {
  if (buffer == nullptr) {
    pushOwn(stack, GNSKT_ERR_ARGUMENT, "GNSKT_Addr_In2Str", __LINE__);
    return 1;
  }
  if (size == 0) {
    pushOwn(stack, GNSKT_ERR_BUFFER_SMALL, "GNSKT_Addr_In2Str", __LINE__);
    return 1;
  }
  char* text = nullptr;
  /* A missing reverse entry is the common case, not an error: try it on a scratch stack. */
  ERRLIB_ErrorStack* scratch = nullptr;
  // If no scratch stack can be made, the name look-up is skipped and text stays null, which leads
  // to the dotted form.
  if (ERRLIB_ErrorStack_Create(&scratch) == 0) {
    if (GnSktGetHostByAddr(address, &text, scratch) != 0) text = nullptr;
    ERRLIB_ErrorStack_Destroy(scratch);
  }
  if (text == nullptr) {
    in_addr in{};
    in.s_addr = address;
    char dotted[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &in, dotted, sizeof dotted) == nullptr ||
        (text = MMFLAT_STRDUP(dotted, stack)) == nullptr) {
      pushOwn(stack, GNSKT_ERR_CALL, "GNSKT_Addr_In2Str", __LINE__);
      return 1;
    }
  }
  size_t length = std::strlen(text);
  if (length + 1 > size) {
    pushOwn(stack, GNSKT_ERR_BUFFER_SMALL, "GNSKT_Addr_In2Str", __LINE__);
    MMFLAT_FREE(text, stack);
    return 1;
  }
  std::memcpy(buffer, text, length + 1);
  MMFLAT_FREE(text, stack);
  return 0;
}

int GNSKT_DeInit(ERRLIB_ErrorStack* stack) {
  if (GnSktLibCleanup() != 0) {
    ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_NOTICE, errno, ERRLIB_ORIGIN_WINSOCK, nullptr, "GnSktLibCleanup",
                           "GnSktDeInit", __LINE__, nullptr);
    ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_NOTICE, GNSKT_ERR_CALL, ERRLIB_ORIGIN_SOCKET, nullptr, nullptr,
                           "GNSKT_DeInit", __LINE__, nullptr);
    return 1;
  }
  return 0;
}
