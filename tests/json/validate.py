#!/usr/bin/python3
# Validates JSON documents against a JSON Schema with Debian's
# python3-jsonschema (a validator of its own, not ours):
#   validate.py SCHEMA DOCUMENT...
# Prints one line per document that is not valid JSON or breaks the schema,
# and exits 1 when there is one.
import json
import sys

import jsonschema

schema = json.load(open(sys.argv[1], encoding="utf-8"))
validator_class = jsonschema.validators.validator_for(schema)
validator_class.check_schema(schema)
validator = validator_class(schema)
bad = 0
for path in sys.argv[2:]:
    try:
        with open(path, encoding="utf-8") as f:
            document = json.loads(f.read())
    except ValueError as error:
        print(f"{path}: not JSON: {error}")
        bad += 1
        continue
    for error in validator.iter_errors(document):
        print(f"{path}: {'/'.join(map(str, error.path))}: {error.message}")
        bad += 1
sys.exit(1 if bad else 0)
