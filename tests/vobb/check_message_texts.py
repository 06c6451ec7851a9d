#!/usr/bin/env python3
"""Every (origin, id) that the sources can push onto an error stack has a text in the message
catalog, so no record of ours ever reads "No message found for message number ...".

The sources under src/ are scanned, not a hand-kept list, so a new push site or error id cannot
be forgotten:
  1. every enumerator and integral constant with a literal value is collected by name;
  2. every call of ERRLIB_PUSH / ERRLIB_ErrorStack_Push with an ERRLIB_ORIGIN_* origin is a
     push site; its id argument is a literal or named constant, or a parameter of the function
     around it, which then makes that function a push helper with a fixed origin;
  3. calls of push helpers are resolved the same way, until nothing new turns up (helpers that
     hand their id on to other helpers are followed);
  4. an id that is neither (a variable chosen at run time) must be named in DYNAMIC_IDS below
     with the constants it can hold, so the test fails until someone looks at the new site.
Records whose text comes from the system (origins 1, 22 and 53) and records copied from another
stack (origin not a constant) are not ours to describe.

Usage: check_message_texts.py <src dir> <catalog file>; exit status 0 when complete.
"""
import re
import sys
from pathlib import Path

SYSTEM_ORIGINS = {1, 22, 53}

# Push sites whose id is set at run time in a way the scan cannot follow (through a pointer, by a
# method of an object): (file name, function or "*", variable) -> what it can hold, each item a
# constant-name pattern ("*" any run of name characters) or an id expression that the scan can
# resolve (a call of the mapping function stands for every value it can return).  Each entry was
# checked against the code that sets the variable.
DYNAMIC_IDS = {
    # The exchange's diagnostic code, chosen step by step and handed to helpers by address.
    ("sesmgrrpc.cpp", "*", "diagnostic"): ["SESMGR_DIAG_*"],
    # The code a parameter setter returns: one of the transport's own ids.
    ("trepparm.cpp", "*", "code"): ["TREP_ERR_*"],
    # The error code the endpoint's send and receive functions report: a time-out, the TLS
    # failure, or a mapped socket error.
    ("trepxfer.cpp", "*", "code"): ["TREP_ERR_TIMEOUT", "TREP_ERR_SSL", "TREP_ERR_SSL_KIND",
                                    "TrEndPoint_MapPlatformError(0, TREP_ERR_SOCKET_CALL)"],
    # A refused DES key: the parity or weak-key id of the key part that failed.
    ("ccdes.cpp", "*", "DES_ERR_KEY1_PARITY + 2 * i + (rc == -1 ? 0 : 1)"): ["DES_ERR_KEY*"],
    # The SSL layer's classification of a failed call on the socket: the peer's drop, a socket
    # error, or another system error.
    ("cvsslconn.cpp", "*", "systemId"): ["CVSSL_ERR_PEER_EOF", "CVSSL_ERR_SOCKET", "CVSSL_ERR_SYSTEM"],
    # The administration error that stands for a data-model error: a row of kMapping, or 7.
    ("voadmin_local.cpp", "VOADM_MapDataModelError", "admin"): ["7", "10", "12", "31", "32", "33", "34", "43", "49"],
}

# Pairs the scan must find, one for each way an id reaches a push (a helper with a literal
# origin, a helper handing its id to another, a local variable, a ternary, a mapping function,
# a listed run-time id); a scan that misses one of them is broken, not complete.
MUST_FIND = {
    (4, 1),     # cntxtlib: fail(stack, CNTXT_ERR_MEMORY, ...)
    (9, 13),    # stasync: the time-out of a state wait
    (2, 2),     # memmgr: StrDup of a null text, a literal id
    (52, 200),  # sesmgrrpc: a listed run-time diagnostic (SESMGR_DIAG_TIMEOUT)
    (54, 49),   # a socket error mapped by TrEndPoint_MapPlatformError (TREP_ERR_RESET)
    (67, 21),   # spdu: an id chosen by a switch into a local variable (SPDU_ERR_CONNECT_PUT)
}

PUSH_MACRO = "ERRLIB_PUSH"          # (stack, id, origin, ...)
PUSH_CALL = "ERRLIB_ErrorStack_Push"  # (stack, severity, id, origin, ...)


def strip_comments_and_strings(text):
    """Blanks comments and the insides of string and character literals, keeping offsets."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (j - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_args(text, start):
    """Arguments of the call whose '(' is at start: (list of argument texts, offset after ')')."""
    depth, args, current = 0, [], []
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
            if depth > 1:
                current.append(c)
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append("".join(current).strip())
                return args, i + 1
            current.append(c)
        elif c == "," and depth == 1:
            args.append("".join(current).strip())
            current = []
        else:
            current.append(c)
        i += 1
    return args, i


def collect_constants(texts):
    constants = {}
    for text in texts:
        for body in re.findall(r"\benum\b[^{;]*\{([^}]*)\}", text):
            for name, value in re.findall(r"\b([A-Za-z_]\w*)\s*=\s*(-?(?:0x[0-9A-Fa-f]+|\d+))u?\b", body):
                constants.setdefault(name, int(value, 0))
        for name, value in re.findall(
                r"\bconstexpr\s+(?:u?int\d*_t|int|unsigned|long)\s+([A-Za-z_]\w*)\s*=\s*(-?(?:0x[0-9A-Fa-f]+|\d+))u?\s*;",
                text):
            constants.setdefault(name, int(value, 0))
    return constants


def functions_of(text):
    """(name, parameter names, body start, body end) of every function definition in the file."""
    found = []
    for m in re.finditer(r"\)\s*(?:const\s*)?(?:noexcept\s*)?\{", text):
        close = m.start()
        depth, i = 0, close
        while i >= 0:
            if text[i] == ")":
                depth += 1
            elif text[i] == "(":
                depth -= 1
                if depth == 0:
                    break
            i -= 1
        # A lambda kept in a variable counts as a function of that name.
        head = re.search(r"([A-Za-z_]\w*)\s*=\s*\[[^\]]*\]\s*$", text[:i]) or re.search(r"([A-Za-z_]\w*)\s*$", text[:i])
        if head is None or head.group(1) in {"if", "for", "while", "switch", "catch", "return", "sizeof"}:
            continue
        params = []
        for p in split_args(text, i)[0]:
            p = p.split("=")[0].strip()
            name = re.search(r"([A-Za-z_]\w*)\s*(?:\[\s*\])?$", p)
            params.append(name.group(1) if name else "")
        body_start = m.end() - 1
        depth, j = 0, body_start
        while j < len(text):
            if text[j] == "{":
                depth += 1
            elif text[j] == "}":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        found.append((head.group(1), params, body_start, j))
    return found


def enclosing(functions, offset):
    best = None
    for f in functions:
        if f[2] <= offset <= f[3] and (best is None or f[2] > best[2]):
            best = f
    return best


def main():
    src, catalog_path = Path(sys.argv[1]), Path(sys.argv[2])
    files = sorted(p for p in src.rglob("*") if p.suffix in {".h", ".cpp", ".inc"})
    texts = {p: strip_comments_and_strings(p.read_text(errors="replace")) for p in files}
    constants = collect_constants(texts.values())
    origins = {k: v for k, v in constants.items() if k.startswith("ERRLIB_ORIGIN_")}
    functions = {p: functions_of(t) for p, t in texts.items() if p.suffix == ".cpp"}
    declared = set()
    for path, text in texts.items():
        if path.suffix == ".h":
            declared.update(re.findall(r"\b([A-Za-z_]\w*)\s*\(", text))

    catalog = set()
    for line in catalog_path.read_text().splitlines():
        m = re.match(r"\s*(\d+)\s+(\d+)\s+\S", line)
        if m:
            catalog.add((int(m.group(1)), int(m.group(2))))

    def values_of(expr, path=None, func=None, depth=0):
        """Constant values an id expression can take, or None when they cannot be told.  A local
        variable takes the values of everything assigned to it in the function; a call of a
        function of the same file the values of everything it returns."""
        expr = expr.strip()
        while True:
            m = re.fullmatch(r"static_cast<[^>]*>\((.*)\)", expr, re.S) or re.fullmatch(r"\((.*)\)", expr, re.S)
            if not m:
                break
            expr = m.group(1).strip()
        if depth > 6:
            return None
        if re.fullmatch(r"-?(?:0x[0-9A-Fa-f]+|\d+)u?", expr):
            return {int(expr.rstrip("u"), 0)}
        if expr in constants:
            return {constants[expr]}
        m = re.fullmatch(r"([^?]*)\?([^:]*):(.*)", expr, re.S)
        if m:
            a = values_of(m.group(2), path, func, depth + 1)
            b = values_of(m.group(3), path, func, depth + 1)
            return a | b if a is not None and b is not None else None
        if path is None:
            return None
        text = texts[path]
        m = re.fullmatch(r"([A-Za-z_]\w*)\s*\(.*\)", expr, re.S)
        if m:
            call_args = split_args(expr, m.end(1) + expr[m.end(1):].index("("))[0]
            result = set()
            callees = [(q, f) for q, fs in functions.items() for f in fs
                       if f[0] == m.group(1) and (q == path or f[0] in declared)]
            if not callees:
                return None
            for q, f in callees:
                for r in re.findall(r"\breturn\b([^;]*);", texts[q][f[2]:f[3]]):
                    r = r.strip()
                    if r in f[1] and f[1].index(r) < len(call_args):  # hands back an argument
                        v = values_of(call_args[f[1].index(r)], path, func, depth + 1)
                    else:
                        v = values_of(r, q, f, depth + 1)
                    if v is None:
                        return None
                    result |= v
            return result or None
        if func is None or not re.fullmatch(r"[A-Za-z_]\w*", expr) or expr in func[1]:
            return None
        body = text[func[2]:func[3]]
        if re.search(r"&\s*%s\b" % re.escape(expr), body):
            return None  # set through a pointer somewhere: only the reader of the code can tell
        result = set()
        for r in re.findall(r"(?<![\w.>])%s\s*=(?!=)([^;]*);" % re.escape(expr), body):
            v = values_of(r, path, func, depth + 1)
            if v is None:
                return None
            result |= v
        # 0 is the "nothing failed yet" value such variables start with; it is never pushed.
        result.discard(0)
        return result or None

    def is_declaration(text, args, end):
        after = text[end:end + 40].lstrip()
        if after.startswith("{") or after.startswith("const"):
            return True
        return any(re.fullmatch(r"(?:const\s+)?[A-Za-z_][\w:<>]*(?:\s*[*&]+\s*|\s+)[A-Za-z_]\w*(?:\s*\[\s*\])?", a)
                   for a in args)

    # helper name -> forms (id argument index, fixed origin or None, origin argument index, file
    # of the helper or None), seeded by the two push forms.  A helper defined in one file serves
    # only that file unless a header declares it.
    helpers = {PUSH_MACRO: [(1, None, 2, None)], PUSH_CALL: [(2, None, 3, None)]}
    changed = True
    while changed:
        changed = False
        pushed = {}  # (origin, id) -> first site
        problems = []
        for path, text in texts.items():
            if path.suffix != ".cpp":
                continue
            for name, forms in list(helpers.items()):
                for m in re.finditer(r"\b%s\s*\(" % re.escape(name), text):
                    args, end = split_args(text, m.end() - 1)
                    if is_declaration(text, args, end):
                        continue
                    func = enclosing(functions[path], m.start())
                    for id_index, fixed_origin, origin_index, home in forms:
                        if id_index >= len(args) or (home is not None and home != path and name not in declared):
                            continue
                        origin = fixed_origin
                        if origin is None:
                            if origin_index >= len(args) or args[origin_index] not in origins:
                                continue  # a copied record, or not a push at all
                            origin = origins[args[origin_index]]
                        if origin in SYSTEM_ORIGINS:
                            continue
                        site = "%s:%d" % (path.relative_to(src), text.count("\n", 0, m.start()) + 1)
                        arg = re.sub(r"^static_cast<[^>]*>\((.*)\)$", r"\1", args[id_index].strip())
                        if func is not None and arg in func[1]:
                            form = (func[1].index(arg), origin, None, path)
                            if form not in helpers.setdefault(func[0], []):
                                helpers[func[0]].append(form)
                                changed = True
                            continue
                        ids = values_of(arg, path, func)
                        if ids is None:
                            listed = DYNAMIC_IDS.get((path.name, func[0] if func else "", arg),
                                                     DYNAMIC_IDS.get((path.name, "*", arg)))
                            if listed is None:
                                problems.append("%s: id %r of origin %d cannot be told from the source; list it in "
                                                "DYNAMIC_IDS" % (site, arg, origin))
                                continue
                            ids = set()
                            for item in listed:
                                if re.fullmatch(r"[A-Za-z_][\w*]*", item):
                                    regex = re.compile(item.replace("*", r"\w*") + "$")
                                    ids |= {v for k, v in constants.items() if regex.match(k)}
                                else:
                                    ids |= values_of(item, path, func) or set()
                        ids.discard(0)  # helpers treat 0 as "no record of my own"
                        for i in ids:
                            pushed.setdefault((origin, i), site)

    for origin, i in sorted(MUST_FIND - set(pushed)):
        problems.append("the scan missed origin %d id %d, which the sources do push" % (origin, i))
    for origin, i in sorted(k for k in pushed if k not in catalog):
        problems.append("%s: origin %d id %d has no catalog text" % (pushed[(origin, i)], origin, i))
    for p in problems:
        print(p)
    print("%d (origin, id) pairs pushed, %d problems" % (len(pushed), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
