#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks every JSON text the command-line tests kept (inspections and
reports, see tests/support/json_seen.h) against the published schemas in
docs/schema, with Debian's python3-jsonschema (draft 2020-12).

usage: check_json_schemas.py SCHEMA_DIR SEEN_DIR
Exit status: 0 all valid, 1 a text is invalid or none was seen, 77 the
jsonschema module is missing (install python3-jsonschema)."""
import json
import pathlib
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: the jsonschema module is missing; install Debian's python3-jsonschema "
          "and run this with /usr/bin/python3")
    sys.exit(77)


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    dupes = sorted({k for k in keys if keys.count(k) > 1})
    if dupes:
        raise ValueError("duplicate keys: " + ", ".join(dupes))
    return dict(pairs)


def main():
    schema_dir, seen_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    kinds = {"inspection": "file-info.schema.json", "report": "report.schema.json"}
    failed = 0
    for kind, name in kinds.items():
        schema = json.loads((schema_dir / name).read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        validator = jsonschema.Draft202012Validator(schema)
        files = sorted((seen_dir / kind).glob("*.json"))
        if not files:
            print(f"no {kind} JSON was kept in {seen_dir / kind}: did the command-line tests run?")
            failed += 1
            continue
        for f in files:
            try:
                doc = json.loads(f.read_bytes().decode("utf-8"), object_pairs_hook=no_duplicates)
            except ValueError as e:
                print(f"{f}: not JSON: {e}")
                failed += 1
                continue
            errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
            for e in errors:
                where = "/".join(str(p) for p in e.absolute_path) or "(document)"
                print(f"{f}: {where}: {e.message}")
            failed += bool(errors)
        print(f"{kind}: {len(files)} checked against {name}")
    if failed:
        print(f"{failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
