#!/usr/bin/env python3
# Prints the tables of src/framework/xpstnamechars.inc: the characters from U+0080 to U+FFFF that
# may start (kNameStartRanges) or continue (kNameRanges) an XML name both by the XML 1.0 fifth
# edition's Name rules and by the expat parser, which still applies the older character classes
# (the writer's files must read in either).  Run: scripts/gen_xml_name_ranges.py > the .inc body.
import xml.parsers.expat, sys
def ok(doc):
    p = xml.parsers.expat.ParserCreate()
    try:
        p.Parse(doc.encode('utf-8'), True); return True
    except Exception:
        return False
def start5(c):
    return (c in (0x3A,0x5F) or 0x41<=c<=0x5A or 0x61<=c<=0x7A or 0xC0<=c<=0xD6 or 0xD8<=c<=0xF6 or 0xF8<=c<=0x2FF
            or 0x370<=c<=0x37D or 0x37F<=c<=0x1FFF or 0x200C<=c<=0x200D or 0x2070<=c<=0x218F or 0x2C00<=c<=0x2FEF
            or 0x3001<=c<=0xD7FF or 0xF900<=c<=0xFDCF or 0xFDF0<=c<=0xFFFD or 0x10000<=c<=0xEFFFF)
def name5(c):
    return start5(c) or c in (0x2D,0x2E,0xB7) or 0x30<=c<=0x39 or 0x300<=c<=0x36F or 0x203F<=c<=0x2040
def ranges(pred):
    out=[]; s=None
    for c in range(0x80,0x10000):
        v = pred(c)
        if v and s is None: s=c
        if not v and s is not None: out.append((s,c-1)); s=None
    if s is not None: out.append((s,0xFFFF))
    return out
sur=lambda c: 0xD800<=c<=0xDFFF
st = ranges(lambda c: not sur(c) and start5(c) and ok('<%s/>'%chr(c)))
nm = ranges(lambda c: not sur(c) and name5(c) and ok('<a%s/>'%chr(c)))
print(len(st), len(nm), file=sys.stderr)
def emit(name, rs):
    print('const XmlNameRange %s[] = {' % name)
    line='   '
    for a,b in rs:
        item=' {0x%04X, 0x%04X},' % (a,b)
        if len(line)+len(item) > 110: print(line); line='   '
        line+=item
    print(line); print('};')
emit('kNameStartRanges', st)
emit('kNameRanges', nm)
