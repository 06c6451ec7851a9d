/*
** rtstrbuf: the buffer steps that the narrow strings (rtstra) and the UTF-16 strings (rtstrw)
** share, written once over the unit type (char or char16_t): growing an owned buffer, appending
** to it, and the rewriter's gap, which is widened while writing and closed when the rewriter lets
** go of its target.  Only those two modules include it; where the twins really differ (stepping
** over surrogate pairs or double-byte characters) each keeps its own code.
*/
#ifndef HXUTILW_RTSTRBUF_H
#define HXUTILW_RTSTRBUF_H

#include <cstdint>
#include <cstring>

#include "hxutilw/rtstrw.h"
#include "hxutilw/strpost.h"
#include "ram/ramalloc.h"

namespace rtstrbuf {

/* A size beyond the strings' cap: 2716 is posted, as growth past the cap does, so that the
** caller's failure never goes unexplained.  Returns 1. */
inline int refuseSize() {
  strPostMessage(RT_MSG_STRING_TOO_LARGE);
  return 1;
}

/* True when p lies inside the first units units of buffer. */
template <typename Unit>
bool pointsInto(const Unit* p, const Unit* buffer, uint32_t units) {
  auto address = reinterpret_cast<uintptr_t>(p);
  auto start = reinterpret_cast<uintptr_t>(buffer);
  return buffer != nullptr && address >= start && address < start + units * sizeof(Unit);
}

/* Allocates or resizes s's owned buffer to exactly units units.  1 after 2716 when the buffer is
** not the string's own or the size is beyond maxUnits (the string is untouched), or after an
** allocation failure (the text is then gone and the string empty, every length field included:
** nothing else would be safe to leave behind). */
template <typename Unit, typename Str>
int growBuffer(Str& s, uint32_t units, uint32_t maxUnits) {
  if (!s.owns || units > maxUnits) return refuseSize();
  void* block = s.text;
  if (ramResize(&block, static_cast<size_t>(units) * sizeof(Unit)) != 0) {
    s.text = nullptr;  // already released by the resize
    s.clear();
    return 1;
  }
  s.text = static_cast<Unit*>(block);
  s.capacity = units;
  return 0;
}

/* Appends count units to s, growing its buffer to the exact need (length + count + 1); source
** may lie in s's own buffer, which the growth may move.  No terminator is written. */
template <typename Unit, typename Str>
int append(Str& s, const Unit* source, uint32_t count, uint32_t maxUnits) {
  if (count == 0) return 0;
  if (count > maxUnits - s.length) return refuseSize();
  uint32_t need = s.length + count + 1;
  if (s.text == nullptr || s.capacity < need) {
    bool inside = pointsInto<Unit>(source, s.text, s.capacity);
    uint32_t offset = inside ? static_cast<uint32_t>(source - s.text) : 0;
    if (s.ensureCapacity(need)) return 1;
    if (inside) source = s.text + offset;
  }
  std::memmove(s.text + s.length, source, count * sizeof(Unit));
  s.length += count;
  return 0;
}

/* Writes count units at the rewriter's output position, widening the gap (by count and 512 spare
** units, the tail moved up) when it is too narrow.  source may lie in the written output or in the
** unread tail of the target's buffer, which the growth may move.
** A widening the target refuses (a caller's buffer, a size beyond the cap) changes nothing.  A
** widening that runs out of memory has lost the buffer with the output and the tail in it: the
** target is left empty and the rewriter lets go of it, so that every later write fails and the
** close settles nothing (its positions would describe a buffer that is gone). */
template <typename Unit, typename Rewriter>
int rewriterAppend(Rewriter& r, const Unit* source, uint32_t count, uint32_t maxUnits) {
  if (r.target == nullptr) return 1;
  if (count == 0) return 0;
  if (r.gapEnd - r.outputPosition < count) {
    if (count >= maxUnits - 512 || r.gapEnd + r.length > maxUnits - count - 512 - 1) return refuseSize();
    Unit* buffer = r.target->text;
    bool inOutput = pointsInto(source, buffer, r.outputPosition);
    bool inTail = pointsInto<Unit>(source, r.text, r.length);
    uint32_t offset = inOutput ? static_cast<uint32_t>(source - buffer)
                               : inTail ? static_cast<uint32_t>(source - r.text) : 0;
    uint32_t widen = count + 512;
    r.target->length = r.gapEnd + r.length;
    if (r.target->ensureCapacity(r.target->length + widen + 1)) {
      if (r.target->text != nullptr) return 1;
      r.target = nullptr;
      r.text = nullptr;
      r.length = 0;
      r.outputPosition = 0;
      r.gapEnd = 0;
      return 1;
    }
    buffer = r.target->text;
    if (r.length != 0) std::memmove(buffer + r.gapEnd + widen, buffer + r.gapEnd, r.length * sizeof(Unit));
    r.gapEnd += widen;
    r.text = buffer + r.gapEnd;
    if (inOutput) source = buffer + offset;
    if (inTail) source = r.text + offset;
  }
  std::memmove(r.target->text + r.outputPosition, source, count * sizeof(Unit));
  r.outputPosition += count;
  return 0;
}

/* Settles the target: the tail moves down to the output position and the buffer shrinks to the
** text and its terminator; the rewriter is unbound afterwards. */
template <typename Unit, typename Rewriter>
void rewriterClose(Rewriter& r) {
  auto* target = r.target;
  if (target == nullptr) return;
  uint32_t newLength = r.outputPosition + r.length;
  if (target->text != nullptr && r.outputPosition < r.gapEnd) {
    if (r.length != 0)
      std::memmove(target->text + r.outputPosition, target->text + r.gapEnd, r.length * sizeof(Unit));
    void* block = target->text;
    if (ramResize(&block, static_cast<size_t>(newLength + 1) * sizeof(Unit)) == 0) {
      target->text = static_cast<Unit*>(block);
      target->capacity = newLength + 1;
    } else {
      target->text = nullptr;  // already released by the resize
      target->clear();
      newLength = 0;
    }
  }
  target->length = newLength;
  if (target->text != nullptr && target->capacity > newLength) target->text[newLength] = 0;
  r.target = nullptr;
  r.text = nullptr;
  r.length = 0;
}

}  // namespace rtstrbuf

#endif
