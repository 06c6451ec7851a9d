#!/usr/bin/python3
"""Reads an XML record-set file the driver saved and compares it with the rows SQLite holds.

  xml_check.py SPEC DATABASE QUERY FORMAT XML [XSD]
  xml_check.py --self-test      (the float forms the comparison relies on)

SPEC is a JSON file: a list of columns in result order, each {"name", "kind", "size", "precision",
"scale", "nullable"}; kind is the column's SQL type in lower case ("char", "varchar",
"longvarchar", "numeric", "decimal", "bit", "tinyint", "smallint", "integer", "bigint", "real",
"double", "binary", "varbinary", "longvarbinary", "date", "time", "timestamp").  QUERY reads the
same rows in the same order from DATABASE.  FORMAT is 1 (one file with the schema inside) or 2
(XML plus XSD).

The files are parsed with xml.etree.  The schema uses the 1999 XML Schema namespace, which today's
validators refuse, so it is not validated: its structure is checked instead (one element per
column, in order, with the type or the facets its SQL type has).  Every value is read back and
compared with SQLite's in the form the writer gives it: CHAR padded with blanks to the column
size (in characters by the server, then in escaped bytes by the writer), TIMESTAMP without its fraction, REAL with 7 and DOUBLE with 15 significant digits, binary as
upper-case hexadecimal (BINARY padded with "0" to twice its size), BIT as true/false, a NULL as a
missing element.  Element names are column names encoded as XML names: each character a name may
not hold becomes _xHHHH_ (its UTF-16 unit in upper-case hexadecimal; _xHHHHHHHH_, the code point,
above U+FFFF), and so does a "_" that would otherwise start such a sequence.

Prints "OK rows=N values=M" and exits 0 when everything matches; else prints every mismatch
(at most 50) and exits 1.  Exit 2 for bad arguments or a file that does not parse.
"""
import decimal
import json
import os
import re
import sqlite3
import struct
import sys
import xml.etree.ElementTree as ET

S = "http://www.w3.org/1999/XMLSchema"
I = "http://www.w3.org/1999/XMLSchema-instance"
R_PATH = "/namespaces/halvorsund/xmlrecordset"
DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?>\r\n'

PLAIN = {"longvarchar": "string", "bit": "boolean", "tinyint": "byte", "smallint": "short", "integer": "int",
         "bigint": "long", "real": "float", "double": "double", "date": "date", "time": "time",
         "timestamp": "timeInstant"}


def facets_of(column):
    """(base, [(facet, value)]) for a column of the facet form, or None for the plain form."""
    kind, size = column["kind"], str(column["size"])
    return {
        "varchar": ("string", [("maxLength", size)]),
        "char": ("string", [("length", size)]),
        "longvarbinary": ("binary", [("encoding", "hex")]),
        "varbinary": ("binary", [("encoding", "hex"), ("maxLength", size)]),
        "binary": ("binary", [("encoding", "hex"), ("length", size)]),
        "numeric": ("decimal", [("precision", str(column["precision"])), ("scale", str(column["scale"]))]),
        "decimal": ("decimal", [("precision", str(column["precision"])), ("scale", str(column["scale"]))]),
    }.get(kind)


def local(tag):
    return tag.rsplit("}", 1)[-1]


def namespace(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


def decode_name(name):
    return re.sub(r"_x([0-9A-F]{8}|[0-9A-F]{4})_", lambda m: chr(int(m.group(1), 16)), name)


def format_xml_float(value, digits, limit):
    """The writer's float form: value rounded to `digits` significant digits; plain when it fits
    in `limit` characters, else [-]d[.ddd]E<exponent>."""
    negative = value < 0
    mantissa, exponent = ("%.*e" % (digits - 1, abs(value))).split("e")
    text = mantissa.replace(".", "")
    point = int(exponent) + 1  # digits before the point
    stripped = text.lstrip("0")
    point -= len(text) - len(stripped)
    text = stripped.rstrip("0")
    if not text:
        return "0"
    n = len(text)
    if point >= n:
        need = point
    elif point <= 0:
        need = n - point + 1
    else:
        need = n + 1
    need += 1 if negative else 0
    sign = "-" if negative else ""
    if need > limit:
        tail = "E%d" % (point - 1)
        out = sign + text[0]
        if n > 1:
            out += "."
            for d in text[1:]:
                if len(out) + 1 + len(tail) >= 23:
                    break
                out += d
        return out + tail
    if point <= 0:
        return (sign + "." + "0" * (-point) + text)[:limit]
    if point >= n:
        return sign + text + "0" * (point - n)
    return (sign + text[:point] + "." + text[point:])[:limit]


def escaped_length(text):
    """UTF-8 bytes of a text as the writer escapes it (the padding of CHAR counts these)."""
    length = 0
    for ch in text:
        length += {'"': 6, "&": 5, "'": 6, "<": 4, ">": 4}.get(ch, len(ch.encode("utf-8")))
    return length


def expected_text(column, value):
    kind = column["kind"]
    if kind == "char":
        # The server gives CHAR padded to its size in characters; the writer pads the escaped
        # text further to the size in bytes, which a padded value of one-byte characters has.
        value = value.ljust(column["size"])
        return value + " " * max(0, column["size"] - escaped_length(value))
    if kind in ("varchar", "longvarchar", "date", "time"):
        return value
    if kind == "timestamp":
        return value[:19].replace(" ", "T")
    if kind == "bit":
        return "true" if int(value) != 0 else "false"
    if kind in ("tinyint", "smallint", "integer", "bigint"):
        return str(int(value))
    if kind == "real":
        return format_xml_float(struct.unpack("<f", struct.pack("<f", float(value)))[0], 7, 9)
    if kind == "double":
        return format_xml_float(float(value), 15, 17)
    if kind in ("binary", "varbinary", "longvarbinary"):
        text = bytes(value).hex().upper()
        return text.ljust(2 * column["size"], "0") if kind == "binary" else text
    raise ValueError("no value form for " + kind)


def same_value(column, value, text):
    if column["kind"] in ("numeric", "decimal"):
        if not re.fullmatch(r"-?(\d+\.?\d*|\.\d+)", text):
            return False
        quantum = decimal.Decimal(1).scaleb(-column["scale"])
        return decimal.Decimal(text) == decimal.Decimal(repr(value)).quantize(quantum)
    return text == expected_text(column, value)


def check_schema(elements, spec, errors):
    if len(elements) != len(spec):
        errors.append("schema: %d column elements for %d columns" % (len(elements), len(spec)))
        return
    for element, column in zip(elements, spec):
        where = "schema column " + column["name"]
        if local(element.tag) != "element" or decode_name(element.get("name", "")) != column["name"]:
            errors.append("%s: element %s name %r" % (where, local(element.tag), element.get("name")))
            continue
        minimum = "0" if column["nullable"] else "1"
        if element.get("minOccurs") != minimum:
            errors.append("%s: minOccurs %r, want %s" % (where, element.get("minOccurs"), minimum))
        facets = facets_of(column)
        if facets is None:
            if element.get("type") != PLAIN[column["kind"]] or len(element):
                errors.append("%s: type %r, want %s" % (where, element.get("type"), PLAIN[column["kind"]]))
            continue
        simple = list(element)
        if element.get("type") is not None or len(simple) != 1 or local(simple[0].tag) != "simpleType":
            errors.append("%s: no simpleType of its own" % where)
            continue
        base, want = facets
        got = [(local(f.tag), f.get("value")) for f in simple[0]]
        if simple[0].get("base") != base or got != want:
            errors.append("%s: base %r facets %r, want %s %r" % (where, simple[0].get("base"), got, base, want))


def record_type(schema):
    for child in schema:
        if local(child.tag) == "complexType" and child.get("name") == "recordType":
            return list(child)
    return None


def check_location(root, expected_file, errors):
    location = root.get("{%s}schemaLocation" % I, "")
    parts = location.split(" ")
    if len(parts) != 2 or not parts[0].startswith("http://") or not parts[0].endswith(R_PATH) or parts[1] != expected_file:
        errors.append("schemaLocation %r does not name %s" % (location, expected_file))
    return parts[0]


# The float forms the writer must give (value, digits, characters, text): the plain form, the
# point before the first digit, the exponent form and the rounding to 7 or 15 digits.
FLOAT_FORMS = [
    (0.5, 15, 17, ".5"), (100.0, 15, 17, "100"), (1e20, 15, 17, "1E20"), (0.0, 15, 17, "0"),
    (-2.25, 7, 9, "-2.25"), (1.0 / 3.0, 15, 17, ".333333333333333"), (-1.5e-10, 15, 17, "-.00000000015"),
    (1.5e-30, 15, 17, "1.5E-30"), (2.0 ** 70, 15, 17, "1.18059162071741E21"), (123456.789, 15, 17, "123456.789"),
    (3.1415927410125732, 7, 9, "3.141593"), (1e20, 7, 9, "1E20"), (123456789.0, 7, 9, "123456800"),
    (1234567890.0, 7, 9, "1.234568E9"), (-1e-5, 7, 9, "-.00001"), (1e-9, 7, 9, "1E-9"),
]


def self_test():
    wrong = ["%r with %d digits: %r, want %r" % (v, d, format_xml_float(v, d, n), want)
             for v, d, n, want in FLOAT_FORMS if format_xml_float(v, d, n) != want]
    for w in wrong:
        print(w)
    if not wrong:
        print("OK forms=%d" % len(FLOAT_FORMS))
    return 1 if wrong else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) not in (6, 7) or argv[4] not in ("1", "2") or (argv[4] == "2") != (len(argv) == 7):
        print(__doc__)
        return 2
    spec_path, database, query, fmt, xml_path = argv[1:6]
    xsd_path = argv[6] if len(argv) == 7 else None
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    errors = []
    try:
        with open(xml_path, "rb") as f:
            raw = f.read()
        root = ET.fromstring(raw)
        schema_root = ET.parse(xsd_path).getroot() if xsd_path else None
    except (ET.ParseError, OSError) as e:
        print("does not parse: %s" % e)
        return 2
    if not raw.startswith(DECLARATION):
        errors.append("the data file does not begin with the XML declaration and CR LF")
    if local(root.tag) != "table":
        errors.append("root element %s" % root.tag)
    base = os.path.splitext(os.path.basename(xml_path))[0]
    if fmt == "1":
        r = check_location(root, base + ".xml", errors)
        if namespace(root.tag) != S:
            errors.append("format 1 root namespace %r" % namespace(root.tag))
        children = list(root)
        if [local(c.tag) for c in children] != ["schema", "data"]:
            errors.append("format 1 table holds %r" % [local(c.tag) for c in children])
            children = [None, ET.Element("data")]
        schema, data = children
        if root.get("targetNamespace") != r:
            errors.append("targetNamespace %r" % root.get("targetNamespace"))
        records = list(data)
    else:
        with open(xsd_path, "rb") as f:
            if f.read(5) == b"<?xml":
                errors.append("the schema file has an XML declaration")
        r = check_location(root, base + ".xsd", errors)
        if namespace(root.tag) != r:
            errors.append("format 2 data namespace %r" % namespace(root.tag))
        schema = schema_root
        if local(schema.tag) != "schema" or namespace(schema.tag) != S or schema.get("targetNamespace") != r:
            errors.append("schema root %s targetNamespace %r" % (schema.tag, schema.get("targetNamespace")))
        records = list(root)
    elements = record_type(schema) if schema is not None else None
    if elements is None:
        errors.append("no complexType recordType in the schema")
    else:
        check_schema(elements, spec, errors)

    db = sqlite3.connect("file:%s?mode=ro" % database, uri=True)
    db.text_factory = lambda b: b.decode("utf-8")
    rows = db.execute(query).fetchall()
    db.close()
    if len(records) != len(rows):
        errors.append("%d records for %d rows" % (len(records), len(rows)))
    values = 0
    for number, (record, row) in enumerate(zip(records, rows), 1):
        if local(record.tag) != "record":
            errors.append("row %d: element %s" % (number, record.tag))
            continue
        present = {}
        order = []
        for child in record:
            name = decode_name(local(child.tag))
            present[name] = child.text if child.text is not None else ""
            order.append(name)
            if len(child):
                errors.append("row %d column %s: holds elements" % (number, name))
        want_order = [c["name"] for c, v in zip(spec, row) if v is not None]
        if order != want_order:
            errors.append("row %d: elements %r, want %r" % (number, order, want_order))
        for column, value in zip(spec, row):
            name = column["name"]
            if value is None:
                continue
            values += 1
            if name not in present:
                errors.append("row %d column %s: missing" % (number, name))
            elif not same_value(column, value, present[name]):
                shown = present[name] if len(present[name]) < 200 else present[name][:80] + "...(%d)" % len(present[name])
                want = repr(value) if len(repr(value)) < 200 else repr(value)[:80] + "...(%d)" % len(value)
                errors.append("row %d column %s: %r, SQLite %s" % (number, name, shown, want))
    if errors:
        for e in errors[:50]:
            print(e)
        return 1
    print("OK rows=%d values=%d" % (len(rows), values))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
