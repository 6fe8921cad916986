#!/usr/bin/env python3
"""Checks the shipped Zabbix template against the structure of Zabbix 6.0's
YAML export format (the tags, enumerations and references an import
checks), without a Zabbix server, and evaluates its dependent items'
JSONPaths on documents qzn-json gave.

  template_check.py TEMPLATE INSTALL_TEXT [DOCUMENT EXPECTED]...

EXPECTED is "key=value;..." for the dependent items of that document
("-": only that every path the document should hold evaluates). Prints what
is wrong and exits 1, or prints a summary."""
import json
import re
import sys

import yaml

problems = []


def wrong(text):
    problems.append(text)


# The 6.0 export format's enumerations and the tags it knows for what this
# template uses (zabbix.com/documentation/6.0/en/manual/xml_export_import).
ITEM_TYPES = {"ZABBIX_PASSIVE", "TRAP", "SIMPLE", "INTERNAL", "ZABBIX_ACTIVE", "EXTERNAL",
              "ODBC", "IPMI", "SSH", "TELNET", "CALCULATED", "JMX", "SNMP_TRAP", "DEPENDENT",
              "HTTP_AGENT", "SNMP_AGENT", "ITEM_TYPE_SCRIPT"}
VALUE_TYPES = {"FLOAT", "CHAR", "LOG", "UNSIGNED", "TEXT"}
PREPROCESSING = {"MULTIPLIER", "RTRIM", "LTRIM", "TRIM", "REGEX", "BOOL_TO_DECIMAL",
                 "OCTAL_TO_DECIMAL", "HEX_TO_DECIMAL", "SIMPLE_CHANGE", "CHANGE_PER_SECOND",
                 "XMLPATH", "JSONPATH", "IN_RANGE", "MATCHES_REGEX", "NOT_MATCHES_REGEX",
                 "CHECK_JSON_ERROR", "CHECK_XML_ERROR", "CHECK_REGEX_ERROR", "DISCARD_UNCHANGED",
                 "DISCARD_UNCHANGED_HEARTBEAT", "JAVASCRIPT", "PROMETHEUS_PATTERN",
                 "PROMETHEUS_TO_JSON", "CSV_TO_JSON", "STR_REPLACE", "CHECK_NOT_SUPPORTED",
                 "XML_TO_JSON"}
ERROR_HANDLERS = {"ORIGINAL_ERROR", "DISCARD_VALUE", "CUSTOM_VALUE", "CUSTOM_ERROR"}
PRIORITIES = {"NOT_CLASSIFIED", "INFO", "WARNING", "AVERAGE", "HIGH", "DISASTER"}
TEMPLATE_TAGS = {"uuid", "template", "name", "description", "groups", "items",
                 "discovery_rules", "httptests", "macros", "dashboards", "tags", "templates",
                 "valuemaps"}
ITEM_TAGS = {"uuid", "name", "type", "key", "delay", "history", "trends", "status", "value_type",
             "units", "params", "description", "valuemap", "preprocessing", "master_item",
             "tags", "triggers", "timeout", "allowed_hosts", "inventory_link", "logtimefmt"}
TRIGGER_TAGS = {"uuid", "expression", "recovery_mode", "recovery_expression", "name",
                "opdata", "url", "status", "priority", "description", "type",
                "manual_close", "dependencies", "tags", "event_name", "correlation_mode",
                "correlation_tag"}
DISCOVERY_TAGS = {"uuid", "name", "type", "key", "delay", "status", "description",
                  "item_prototypes", "trigger_prototypes", "master_item", "lld_macro_paths",
                  "preprocessing", "lifetime", "filter", "overrides", "tags"}
PROTOTYPE_TAGS = ITEM_TAGS - {"triggers", "inventory_link"} | {"trigger_prototypes", "discover"}
FUNCTIONS = {"last", "nodata", "avg", "min", "max", "change", "count", "sum", "find",
             "length", "diff"}
UUID = re.compile(r"[0-9a-f]{32}")
MACRO = re.compile(r"\{\$[A-Z0-9_.]+\}")
LLD_MACRO = re.compile(r"\{#[A-Z0-9_.]+\}")


def unknown_tags(what, mapping, known):
    for tag in mapping:
        if tag not in known:
            wrong(f"{what}: unknown tag '{tag}'")


def evaluate(document, path):
    """Zabbix' JSONPath in the forms the template uses: $.key and
    $.list[?(@.field == 'text')].field.first()."""
    if m := re.fullmatch(r"\$\.(\w+)", path):
        return document.get(m.group(1))
    m = re.fullmatch(r"\$\.(\w+)\[\?\(@\.(\w+) == '([^']*)'\)\]\.(\w+)\.first\(\)", path)
    if not m:
        wrong(f"a JSONPath of a form this check does not know: {path}")
        return None
    found = [e.get(m.group(4)) for e in document.get(m.group(1), []) if e.get(m.group(2)) == m.group(3)]
    return found[0] if found else None


def check_item(what, item, name, keys, macros, valuemaps, uuids, lld_macros=None):
    """An item of the template, or an item prototype of a discovery rule
    (lld_macros: the LLD macros its rule defines)."""
    prototype = lld_macros is not None
    unknown_tags(what, item, PROTOTYPE_TAGS if prototype else ITEM_TAGS)
    uuids.append(item.get("uuid"))
    for tag in ("uuid", "name", "key"):
        if tag not in item:
            wrong(f"{what}: no {tag}")
    kind = item.get("type", "ZABBIX_PASSIVE")
    value_type = item.get("value_type", "UNSIGNED")
    if kind not in ITEM_TYPES:
        wrong(f"{what}: type {kind}")
    if value_type not in VALUE_TYPES:
        wrong(f"{what}: value_type {value_type}")
    if value_type in {"TEXT", "CHAR", "LOG"}:
        if str(item.get("trends", "0")) != "0":
            wrong(f"{what}: trends for a value that is no number")
        if "units" in item:
            wrong(f"{what}: units for a value that is no number")
    for macro in MACRO.findall(item.get("key", "") + item.get("name", "")):
        if macro not in macros:
            wrong(f"{what}: macro {macro} is not defined")
    texts = item.get("key", "") + item.get("name", "") + str(item.get("units", "")) + "".join(
        p for step in item.get("preprocessing", []) for p in step.get("parameters", []))
    for macro in LLD_MACRO.findall(texts):
        if not prototype or macro not in lld_macros:
            wrong(f"{what}: LLD macro {macro} is not one its discovery rule defines")
    if prototype and not LLD_MACRO.search(item.get("key", "")):
        wrong(f"{what}: a prototype's key holds no LLD macro (every discovered item would share it)")
    if "valuemap" in item and item["valuemap"].get("name") not in valuemaps:
        wrong(f"{what}: value map {item['valuemap']} is not defined")
    if kind == "DEPENDENT":
        master = item.get("master_item", {}).get("key")
        if master not in keys or master == item.get("key"):
            wrong(f"{what}: master item {master!r} is not an item of the template")
        if str(item.get("delay", "")) != "0":
            wrong(f"{what}: a dependent item's delay is '0'")
    elif "master_item" in item:
        wrong(f"{what}: a master_item on an item that is not dependent")
    for step in item.get("preprocessing", []):
        if step.get("type") not in PREPROCESSING:
            wrong(f"{what}: preprocessing {step.get('type')}")
        if not isinstance(step.get("parameters"), list) or not all(
                isinstance(p, str) for p in step["parameters"]):
            wrong(f"{what}: preprocessing parameters are a list of strings")
        if step.get("error_handler", "ORIGINAL_ERROR") not in ERROR_HANDLERS:
            wrong(f"{what}: error_handler {step.get('error_handler')}")
        # A value a run did not read must not leave the last one
        # standing: the item turns unsupported, with the reason.
        if step.get("error_handler") in ("DISCARD_VALUE", "CUSTOM_VALUE"):
            wrong(f"{what}: {step['error_handler']} keeps a value the run did not read")
    for trigger in item.get("trigger_prototypes" if prototype else "triggers", []):
        tw = f"{what}: trigger {trigger.get('name')}"
        unknown_tags(tw, trigger, TRIGGER_TAGS)
        uuids.append(trigger.get("uuid"))
        if trigger.get("priority", "NOT_CLASSIFIED") not in PRIORITIES:
            wrong(f"{tw}: priority {trigger.get('priority')}")
        references = re.findall(r"(\w+)\(/([^/]+)/([^,)]+)", trigger.get("expression", ""))
        if not references:
            wrong(f"{tw}: the expression names no item")
        for function, host, key in references:
            if function not in FUNCTIONS:
                wrong(f"{tw}: function {function}")
            if host != name:
                wrong(f"{tw}: names host {host!r}, not the template {name!r}")
            if key != item.get("key"):
                wrong(f"{tw}: a trigger under an item names only that item ({key})")


def main():
    template_file, install_file = sys.argv[1], sys.argv[2]
    pairs = list(zip(sys.argv[3::2], sys.argv[4::2]))
    with open(template_file, encoding="utf-8") as f:
        data = yaml.safe_load(f)
    if set(data) != {"zabbix_export"}:
        wrong(f"top level: {sorted(data)} (only zabbix_export)")
    export = data.get("zabbix_export", {})
    unknown_tags("zabbix_export", export, {"version", "date", "groups", "templates", "valuemaps"})
    if export.get("version") != "6.0":
        wrong(f"version {export.get('version')!r}, not '6.0' (a string)")
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", str(export.get("date", ""))):
        wrong(f"date {export.get('date')!r}")
    uuids = []
    group_names = set()
    for group in export.get("groups", []):
        uuids.append(group.get("uuid"))
        group_names.add(group.get("name"))
    templates = export.get("templates", [])
    if not templates:
        wrong("no template")
    install = open(install_file, encoding="utf-8").read()
    parameter = re.search(r"UserParameter=([\w.]+)\[\*\],(.*)", install)
    if not parameter:
        wrong("INSTALL gives no UserParameter=KEY[*] line")
    for template in templates:
        name = template.get("template")
        where = f"template {name}"
        unknown_tags(where, template, TEMPLATE_TAGS)
        uuids.append(template.get("uuid"))
        for tag in ("uuid", "template", "name", "groups"):
            if tag not in template:
                wrong(f"{where}: no {tag}")
        for group in template.get("groups", []):
            if group.get("name") not in group_names:
                wrong(f"{where}: group {group.get('name')!r} is not among the export's groups")
        macros = {m.get("macro") for m in template.get("macros", [])}
        for macro in macros:
            if not MACRO.fullmatch(macro or ""):
                wrong(f"{where}: macro {macro!r} is not {{$NAME}}")
        valuemaps = set()
        for valuemap in template.get("valuemaps", []):
            uuids.append(valuemap.get("uuid"))
            valuemaps.add(valuemap.get("name"))
            for mapping in valuemap.get("mappings", []):
                if not isinstance(mapping.get("value"), str) or "newvalue" not in mapping:
                    wrong(f"{where}: value map {valuemap.get('name')}: mapping {mapping}")
        items = template.get("items", [])
        keys = {item.get("key"): item for item in items}
        masters = [i for i in items if i.get("type", "ZABBIX_PASSIVE") != "DEPENDENT"]
        for item in items:
            check_item(f"{where}: item {item.get('key')}", item, name, keys, macros, valuemaps,
                       uuids)
        rules = template.get("discovery_rules", [])
        for rule in rules:
            what = f"{where}: discovery rule {rule.get('key')}"
            unknown_tags(what, rule, DISCOVERY_TAGS)
            uuids.append(rule.get("uuid"))
            for tag in ("uuid", "name", "key"):
                if tag not in rule:
                    wrong(f"{what}: no {tag}")
            if rule.get("type", "ZABBIX_PASSIVE") == "DEPENDENT":
                master = rule.get("master_item", {}).get("key")
                if master not in keys:
                    wrong(f"{what}: master item {master!r} is not an item of the template")
                if str(rule.get("delay", "")) != "0":
                    wrong(f"{what}: a dependent rule's delay is '0'")
            lld_macros = set()
            for path in rule.get("lld_macro_paths", []):
                if not LLD_MACRO.fullmatch(path.get("lld_macro", "")) or not str(
                        path.get("path", "")).startswith("$."):
                    wrong(f"{what}: LLD macro path {path}")
                lld_macros.add(path.get("lld_macro"))
            prototype_keys = {p.get("key"): p for p in rule.get("item_prototypes", [])}
            for prototype in rule.get("item_prototypes", []):
                check_item(f"{what}: item prototype {prototype.get('key')}", prototype, name,
                           {**keys, **prototype_keys}, macros, valuemaps, uuids, lld_macros)
        # The master item runs the user parameter INSTALL gives, with as many
        # parameters as it passes on.
        if parameter:
            for master in masters:
                key = master.get("key", "")
                if not key.startswith(parameter.group(1) + "["):
                    wrong(f"{where}: item {key} is not the user parameter {parameter.group(1)}")
                given = key[key.index("[") + 1:-1].split(",")
                used = set(re.findall(r"\$(\d)", parameter.group(2)))
                if len(given) != len(used):
                    wrong(f"{where}: {key} passes {len(given)} parameters, the command uses {len(used)}")
        # Every dependent item evaluated on the documents.
        for document_file, expected in pairs:
            document = json.load(open(document_file, encoding="utf-8"))
            want = dict(p.split("=", 1) for p in expected.split(";")) if expected != "-" else {}
            for item in items:
                for step in item.get("preprocessing", []):
                    if step.get("type") != "JSONPATH":
                        continue
                    got = evaluate(document, step["parameters"][0])
                    key = item.get("key")
                    if key in want and str(got) != want[key]:
                        wrong(f"{document_file}: {key} = {got!r} (want {want[key]})")
            # Each discovery rule's rows, and each prototype's item for
            # every row: its path finds that row's field of the same name.
            for rule in rules:
                rows = document
                for step in rule.get("preprocessing", []):
                    if step.get("type") == "JSONPATH":
                        rows = evaluate(rows, step["parameters"][0])
                if not isinstance(rows, list):
                    wrong(f"{document_file}: rule {rule.get('key')} finds no list")
                    continue
                for row in rows:
                    values = {p["lld_macro"]: evaluate(row, p["path"])
                              for p in rule.get("lld_macro_paths", [])}
                    for prototype in rule.get("item_prototypes", []):
                        key = prototype.get("key", "")
                        path = prototype["preprocessing"][0]["parameters"][0]
                        for macro, value in values.items():
                            key = key.replace(macro, str(value))
                            path = path.replace(macro, str(value))
                        got = evaluate(document, path)
                        field = re.search(r"\)\]\.(\w+)\.first\(\)$", path)
                        if field and got != row.get(field.group(1)):
                            wrong(f"{document_file}: {key} = {got!r}, the channel holds "
                                  f"{row.get(field.group(1))!r}")
                        if key in want and str(got) != want[key]:
                            wrong(f"{document_file}: {key} = {got!r} (want {want[key]})")
                        want.pop(key, None)
            for key in want:
                if key not in {i.get("key") for i in items}:
                    wrong(f"{document_file}: no item {key}")
    for uuid in uuids:
        if not UUID.fullmatch(str(uuid)):
            wrong(f"uuid {uuid!r} is not 32 lowercase hex digits")
    if len(set(uuids)) != len(uuids):
        wrong("a uuid is used twice")
    if problems:
        print("\n".join(problems))
        sys.exit(1)
    print(f"{template_file}: {len(templates)} template(s), {len(uuids)} uuids, "
          f"{len(pairs)} document(s) evaluated")


main()
