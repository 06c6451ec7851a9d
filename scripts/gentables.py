"""What the table generators of scripts/ share: writing a generated file, or with --check
noting it as stale when it is not what the source gives."""


def emit(out, name, lines, check, stale):
    path = out / name
    text = "\n".join(lines) + "\n"
    if check:
        if not path.exists() or path.read_text() != text:
            stale.append(name)
    else:
        path.write_text(text)
