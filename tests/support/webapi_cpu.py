#!/usr/bin/env python3
"""A test CPU with an S7-1500/1200 Web API: JSON-RPC 2.0 over HTTPS on
loopback, answered in chunks as the CPUs do. Users with and without rights,
firmware levels (methods a level lacks answer -32601), RUN or STOP, a faulty
module, flashing LEDs, alarms, tags, a session limit and token expiry; and
hostile answers for the tests that a monitor never takes them for values.

  webapi_cpu.py --make-certs DIR     a CA, a server certificate it signed
                                     (127.0.0.1, localhost), a client
                                     certificate it signed, a second CA with
                                     a client certificate of its own, and the
                                     server certificate's SHA-256
  webapi_cpu.py --cert C --key K [options]
                                     serves; prints "ready port N"

Every call is logged (--log FILE), one line each: "call METHOD user=NAME"
and "login NAME ok|failed|refused", "logout NAME", so a test sees what the monitor sent (no login after a failed certificate check,
a logout on every path)."""
import argparse
import http.server
import json
import os
import secrets
import socketserver
import ssl
import subprocess
import sys
import threading
import time
from datetime import datetime, timedelta, timezone

# The first firmware that has a method (the Web API library's history).
FIRMWARE = {
    "Plc.ReadModeSelectorState": "3.1", "DiagnosticBuffer.Browse": "3.1",
    "Alarms.Browse": "3.1", "Project.ReadLanguages": "3.1", "Api.GetQuantityStructures": "3.1",
    "Plc.ReadCpuType": "4.0", "Api.GetSessionInfo": "4.0",
    "Redundancy.ReadSystemState": "4.0", "Redundancy.ReadSystemInformation": "4.0",
    "Redundancy.ReadSyncupProgress": "4.0",
    "Modules.Browse": "4.1", "Modules.ReadStatus": "4.1", "Modules.ReadLeds": "4.1",
    "Plc.ReadRuntimeInformation": "4.1", "Plc.ReadMemoryInformation": "4.1",
    "Plc.ReadLoadMemoryInformation": "4.1", "Modules.ReadIdentificationMaintenance": "4.1",
    "Communication.ReadProtocolResources": "4.1",
}
RIGHT = {"PlcProgram.Read": "read_value", "PlcProgram.Browse": "read_value"}
NO_RIGHT = {"Api.Login", "Api.Logout", "Api.Ping", "Api.Version", "Api.GetPermissions",
            "Api.Browse", "Api.GetCertificateUrl", "Api.GetSessionInfo"}
# Every method this CPU answers at the newest firmware (Api.Browse lists
# those of its firmware), and some it has that a monitor never sends.
METHODS = sorted(NO_RIGHT | set(FIRMWARE) | set(RIGHT) | {
    "Plc.ReadOperatingMode", "Plc.ReadSystemTime", "Plc.RequestChangeOperatingMode",
    "PlcProgram.Write", "Alarms.Acknowledge"})

TAGS = {
    '"Tank"."Level"': 73.25,
    '"MotorSpeed"': -42,
    '"DataTypes"."Bool"': False,
    '"Tank"."Broken"': None,
    '"Counters"."Big"': "9223372036854775807",
}


def version(text):
    return tuple(int(part) for part in text.split("."))


def make_certs(directory):
    os.makedirs(directory, exist_ok=True)

    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=directory)

    for ca in ("ca", "other-ca"):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out",
            ca + ".crt", "-days", "30", "-subj", "/CN=Test " + ca)
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=test-cpu")
    with open(os.path.join(directory, "san.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.crt", "-days", "30", "-extfile", "san.ext")
    # Clients' certificates for the exporter's port: one the CA signed, one
    # another CA signed.
    for client, ca in (("client", "ca"), ("other-client", "other-ca")):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", client + ".key", "-out",
            client + ".csr", "-subj", "/CN=prometheus")
        run("x509", "-req", "-in", client + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key",
            "-CAcreateserial", "-out", client + ".crt", "-days", "30")
    der = subprocess.run(["openssl", "x509", "-in", "server.crt", "-noout", "-fingerprint",
                          "-sha256"], check=True, capture_output=True, text=True,
                         cwd=directory).stdout
    with open(os.path.join(directory, "server.sha256"), "w") as out:
        out.write(der.strip().split("=", 1)[1] + "\n")


class Cpu:
    def __init__(self, options):
        self.options = options
        self.users = {}
        for entry in options.users.split(";"):
            if entry:
                name, password, rights = (entry.split(":") + [""])[:3]
                self.users[name] = (password, [r for r in rights.split(",") if r])
        self.sessions = {}  # token -> [user, last use]
        self.lock = threading.Lock()
        self.log_lock = threading.Lock()

    def log(self, line):
        if self.options.log:
            with self.log_lock, open(self.options.log, "a") as out:
                out.write(line + "\n")

    def user_of(self, token):
        with self.lock:
            session = self.sessions.get(token)
            if session is None:
                return None
            if time.monotonic() - session[1] > self.options.token_idle:
                del self.sessions[token]
                return None
            session[1] = time.monotonic()
            return session[0]

    def error(self, ident, code, message):
        return {"jsonrpc": "2.0", "id": ident, "error": {"code": code, "message": message}}

    def call(self, request, token):
        if not isinstance(request, dict) or "method" not in request:
            return self.error(None, -32600, "Invalid Request")
        ident = request.get("id")
        method = request["method"]
        params = request.get("params") or {}
        user = self.user_of(token) if token else None
        self.log("call %s user=%s" % (method, user or "-"))
        first = FIRMWARE.get(method)
        if method != "Api.Browse" and method not in self.listed():
            # A monitor that asked Api.Browse never sends what it did not list.
            self.log("unlisted %s" % method)
        if first and version(self.options.firmware) < version(first):
            return self.error(ident, -32601, "Method not found")
        if method.startswith("Redundancy.") and not self.options.redundancy:
            return self.error(ident, -32601, "Method not found")
        if method == "Api.Login":
            return self.login(ident, params)
        if method == "Api.Logout":
            if user is None:
                return self.error(ident, 2, "Permission denied")
            with self.lock:
                self.sessions.pop(token, None)
            self.log("logout " + user)
            return {"jsonrpc": "2.0", "id": ident, "result": True}
        if method not in NO_RIGHT:
            right = RIGHT.get(method, "read_diagnostics")
            if user is None or right not in self.users[user][1]:
                return self.error(ident, 2, "Permission denied")
            if self.options.busy:
                return self.error(ident, 3, "System is busy")
            if self.options.quirk == "huge-code":
                return self.error(ident, 4294967298, "Odd")
        result = self.result(method, params)
        if isinstance(result, tuple):
            return self.error(ident, *result)
        return {"jsonrpc": "2.0", "id": ident, "result": result}

    def listed(self):
        firmware = version(self.options.firmware)
        # Only an R/H CPU has the Redundancy methods.
        return [m for m in METHODS if version(FIRMWARE.get(m, "2.8")) <= firmware and
                (self.options.redundancy or not m.startswith("Redundancy."))]

    def login(self, ident, params):
        name = params.get("user")
        if self.options.login_delay:
            time.sleep(self.options.login_delay)
        if name not in self.users or self.users[name][0] != params.get("password"):
            self.log("login %s failed" % name)
            return self.error(ident, 100, "Login Failed")
        if self.options.password_expired:
            self.log("login %s failed" % name)
            return self.error(ident, 102, "Password expired")
        if self.options.quirk == "no-token":
            # No token, so no session a client could end.
            self.log("login %s without a token" % name)
            return {"jsonrpc": "2.0", "id": ident, "result": {"runtime_timeout": "PT30M"}}
        with self.lock:
            if len(self.sessions) >= self.options.session_limit:
                self.log("login %s refused" % name)
                return self.error(ident, 4, "No Resources")
            token = secrets.token_urlsafe(21)[:28]
            self.sessions[token] = [name, time.monotonic()]
        self.log("login %s ok" % name)
        return {"jsonrpc": "2.0", "id": ident, "result": {"token": token}}

    def result(self, method, params):
        o = self.options
        now = datetime.now(timezone.utc)
        if method == "Api.Ping":
            return "ZWlmbnJwZmplb3Nwd2l1Y3N3dWE="
        if method == "Redundancy.ReadSystemState":
            return {"state": o.redundancy}
        if method == "Redundancy.ReadSystemInformation":
            solo = o.redundancy != "run_redundant"
            return {"pairing_state": "not_paired" if solo else "paired",
                    "syncup_lock": False, "connected_redundancy_id": 1,
                    "standalone_operation": False,
                    "plcs": {"plc_1": {"redundancy_id": 1, "role": "primary", "hwid": 65149},
                             "plc_2": {"redundancy_id": 2, "role": "unknown" if solo else "backup",
                                       "hwid": 65349}}}
        if method == "Redundancy.ReadSyncupProgress":
            return {"syncup_phase": "copying_work_memory",
                    "copying_work_memory": {"current": 1024, "total": 4096}}
        if method == "Api.GetQuantityStructures":
            return {"webapi_max_http_request_body_size": 131072,
                    "webapi_max_parallel_requests": 4,
                    "webapi_max_parallel_user_sessions": o.session_limit}
        if method == "Api.GetSessionInfo":
            info = {"authentication_mode": "local", "username": "monitor",
                    "runtime_timeout": "PT30M"}
            if o.password_expires_in is not None:
                at = now + timedelta(days=o.password_expires_in)
                info["password_expiration"] = {"timestamp": at.strftime("%Y-%m-%dT%H:%M:%SZ"),
                                               "warning": o.password_expires_in <= 14}
            return info
        if method == "Api.Browse":
            if version(o.firmware) < version("2.8"):
                return (-32601, "Method not found")
            return [{"name": m} for m in reversed(self.listed())]
        if method == "Plc.ReadOperatingMode":
            return o.mode
        if method == "Plc.ReadSystemTime":
            clock = now + timedelta(seconds=o.clock_offset)
            return {"timestamp": clock.strftime("%Y-%m-%dT%H:%M:%S.23829595Z")}
        if method == "Plc.ReadModeSelectorState":
            return {"mode_selector": o.mode if o.mode in ("run", "stop") else "unknown"}
        if method == "Plc.ReadRuntimeInformation":
            longest = "PT2.009973S" if o.slow_cycle else "PT0.012S"
            return {"load": {"actual": {"program_load_cyclic_program_obs_percentage": 12,
                                        "program_load_high_priority_obs_percentage": 3,
                                        "current_communication_load_percentage": 1},
                             "configured": {"max_communication_load_percentage": 50}},
                    "cycle_time": {"actual": {"shortest": "PT0.000206S", "current": "PT0.000973S",
                                              "longest": longest},
                                   "configured": {"min": "PT0S", "max": "PT0.150S"}}}
        if method == "Plc.ReadMemoryInformation":
            return {"code_work_memory": {"free_bytes": 11816885, "total_bytes": 12582912},
                    "data_work_memory": {"free_bytes": 148802946, "total_bytes": 157286400},
                    "retentive_memory": {"free_bytes": 4704634, "total_bytes": 4719264},
                    "datatype_memory": {"free_percentage": 98.6}}
        if method == "Plc.ReadLoadMemoryInformation":
            aging = {"service_life_used_percentage": 85 if o.worn_card else 12,
                     "threshold_percentage": 80}
            return {"load_memory": {"free_bytes": 23068672, "total_bytes": 33554432,
                                    "aging": aging}}
        if method == "Communication.ReadProtocolResources":
            # The documented answer; with --hmi-busy, panels hold 720 of the
            # 750 subscriptions. The memory's key as the library's model
            # names it (max_bytes) with --quirk hmi-max-bytes.
            memory = {"free_bytes": 2097152, "total_bytes": 2097152}
            if o.quirk == "hmi-max-bytes":
                memory = {"free_bytes": 1048576, "max_bytes": 2097152}
            if o.quirk == "hmi-free-over-max":
                memory = {"free_bytes": 4194304, "total_bytes": 2097152}
            return {"protocols": {"hmi": {
                "subscriptions": {"free": 30 if o.hmi_busy else 750, "max": 750},
                "subscription_attributes": {"free": 120000, "max": 120000},
                "subscription_memory": memory}}}
        if method == "Plc.ReadCpuType":
            return {"product_name": "CPU 1518-3 PN", "order_number": "6ES7 518-3AP00-0AB0"}
        if method == "Project.ReadLanguages":
            if o.language != "en-US":
                return {"languages": [{"language": "fr-FR"}, {"language": o.language,
                                                                "active": True}]}
            return {"languages": [{"language": "de-DE"}, {"language": "en-US", "active": True}]}
        if method in ("DiagnosticBuffer.Browse", "Alarms.Browse", "Modules.ReadStatus"):
            if params.get("language") != o.language:
                return (-32602, "Invalid Params")
        if method == "DiagnosticBuffer.Browse":
            recent = (now - timedelta(minutes=10)).strftime("%Y-%m-%dT%H:%M:%S.123456789Z")
            return {"entries": [
                {"timestamp": "2012-04-23T18:25:43.511854547Z", "status": "outgoing",
                 "short_text": "Boot up", "long_text": "CPU changes from OFF to STOP",
                 "event": {"textlist_id": 2, "text_id": 16385}},
                {"timestamp": recent, "status": "incoming", "short_text": "Module fault",
                 "long_text": "LONG", "help_text": "HELP",
                 "event": {"textlist_id": 3, "text_id": 26315}}][:params.get("count", 50)],
                "last_modified": recent, "count_current": 1234, "count_max": 3200,
                "language": "en-US"}
        if method == "Alarms.Browse":
            entries = []
            if o.alarms:
                entries = [
                    {"id": 9947888669857743000, "alarm_number": 512, "status": "incoming",
                     "timestamp": "2012-01-01T01:01:42.047Z", "origin": "program_alarm",
                     "acknowledgement": {"state": "not_acknowledged"},
                     "alarm_text": "Tank overflow", "info_text": "", "text_inconsistent": False},
                    {"id": 9947888669857808000, "alarm_number": 513, "status": "incoming",
                     "timestamp": "2012-01-01T01:01:42.048Z", "origin": "program_alarm",
                     "alarm_text": "Pump running", "info_text": "", "text_inconsistent": False}]
            result = {"entries": entries, "last_modified": "2012-01-01T01:01:42.099Z",
                      "count_current": len(entries), "count_max": 500, "language": "en-US"}
            if o.quirk == "alarms-no-entries":
                result = {"count_current": 3, "count_max": 500}
            elif o.quirk == "alarms-null-entries":
                result["entries"], result["count_current"] = None, 3
            elif o.quirk == "alarms-short":
                result["entries"], result["count_current"] = [], 7
            return result
        if method == "Modules.Browse":
            if o.empty_tree:
                return {"nodes": []}
            if o.wide_tree:
                return {"nodes": [{"hwid": 1000 + i, "name": "station_%d" % i, "type": "device",
                                   "subtype": "gateway"} for i in range(o.wide_tree)]}
            nodes = [{"hwid": 32, "name": "S71500/ET200MP station_1", "type": "device",
                      "subtype": "central_device",
                      "children": [{"hwid": 49, "name": "PLC_1", "type": "module",
                                    "subtype": "cpu", "has_children": True}]},
                     {"hwid": "263" if o.quirk == "text-hwid" else 263,
                      "name": "ET200SP station_2", "type": "device", "subtype": "gateway"}]
            return {"nodes": nodes}
        if method == "Modules.ReadStatus":
            hwid = params.get("hwid")
            faulty = o.faulty_module
            own = "not_reachable" if faulty and hwid == 263 else "good"
            below = "error" if faulty and hwid == 32 else "good"
            messages = [{"text": "Module is not available"}] if own != "good" else []
            return {"status": {"own": own, "subordinate": below}, "messages": messages,
                    "language": params.get("language", "")}
        if method == "Modules.ReadLeds":
            if params.get("hwid") != 49:
                return (1100, "Invalid hwid")
            run = {"type": "run_stop", "status": "on",
                   "colors": ["green" if o.mode == "run" else "yellow"]}
            error = {"type": "error", "status": "off"}
            maintenance = {"type": "maintenance", "status": "off"}
            if o.leds == "flashing":
                error = {"type": "error", "status": "flashing", "colors": ["red"],
                         "period": "PT0.500S"}
            elif o.leds == "error":
                error = {"type": "error", "status": "on", "colors": ["red"]}
            return {"leds": [run, error, maintenance]}
        if method == "Modules.ReadIdentificationMaintenance":
            if params.get("hwid") != 49:
                return (1103, "IM data not supported")
            if params.get("number") != 0:
                return (1101, "Invalid record index")
            actual = params.get("type") == "actual"
            order = "6ES7 518-3AP00-0AB0 "
            if actual and o.wrong_module:
                order = "6ES7 517-3AP00-0AB0 "
            data = {"manufacturer_id": 42, "order_number": order,
                    "serial_number": "S C-X4U421302021" if actual else " " * 16,
                    "hardware_revision": 3,
                    "software_revision": {"type": "V", "major": 4, "minor": 1, "patch": 2},
                    "revision_counter": 0, "profile_id": 0, "profile_specific_type": 0,
                    "im_version": {"major": 1, "minor": 1} if actual else {"major": 0, "minor": 0},
                    "im_supported": 14 if actual else 0}
            if o.quirk == "im-no-firmware":
                del data["software_revision"]["major"]
            return {"data": data}
        if method == "PlcProgram.Read":
            name = params.get("var")
            if name not in TAGS:
                return (200, "Address does not exist")
            if o.quirk == "long-tag":
                return "1" + "0" * 400
            return TAGS[name]
        return (-32601, "Method not found")


def handler_for(cpu):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_body(self, status, body, chunked=True):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Cache-Control", "no-cache")
            if not chunked:
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            half = len(data) // 2
            for part in (data[:half], data[half:]):
                if part:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            if self.path != "/api/jsonrpc":
                self.send_body(404, "{}")
                return
            hostile = cpu.options.hostile
            if cpu.options.quirk == "chunk-extension" and b"Api.Login" not in body \
                    and b"Api.Logout" not in body:
                self.endless_chunk_extension()
                return
            if cpu.options.status != 200:
                self.send_body(cpu.options.status, "<html>Forbidden</html>")
                return
            try:
                request = json.loads(body)
            except ValueError:
                self.send_body(200, json.dumps(cpu.error(None, -32700, "Parse error")))
                return
            token = self.headers.get("X-Auth-Token", "")
            if isinstance(request, list):
                answer = [cpu.call(element, token) for element in request]
            else:
                answer = cpu.call(request, token)
            # Hostile to the readings: a login, a logout and a single ping
            # (a client's first request, for the certificate) are answered.
            if hostile and not (isinstance(request, dict) and request.get("method") in
                                ("Api.Login", "Api.Logout", "Api.Ping")):
                self.hostile(hostile, answer)
                return
            self.send_body(200, json.dumps(answer))

        def endless_chunk_extension(self):
            # A chunk whose extension never ends: "1;aaaa..." with no line end.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            try:
                self.wfile.write(b"1;")
                chunk = b"a" * 65536
                for _ in range(16384):  # 1 GiB at most
                    self.wfile.write(chunk)
            except OSError:
                pass

        def hostile(self, kind, answer):
            if kind == "not-json":
                self.send_body(200, "<html>maintenance</html>")
            elif kind == "wrong-ids":
                for element in answer:
                    element["id"] = element["id"] + 100 if isinstance(element["id"], int) else 0
                self.send_body(200, json.dumps(answer))
            elif kind == "deep":
                self.send_body(200, "[" * 100000 + "]" * 100000)
            elif kind == "huge":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(64 * 1024 * 1024))
                self.end_headers()
                try:
                    chunk = b" " * 65536
                    for _ in range(1024):
                        self.wfile.write(chunk)
                except OSError:
                    pass
            elif kind == "drip":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "100000")
                self.end_headers()
                try:
                    for _ in range(100000):
                        self.wfile.write(b" ")
                        self.wfile.flush()
                        time.sleep(0.5)
                except OSError:
                    pass
            elif kind == "single-error":
                self.send_body(200, json.dumps(cpu.error(None, -32600, "Invalid Request")))

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer (the hostile modes' aim)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--make-certs")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--log")
    parser.add_argument("--firmware", default="4.1")
    parser.add_argument("--mode", default="run")
    parser.add_argument("--users", default="monitor:Secret-1:read_diagnostics,read_value;"
                                           "viewer:Viewer-1:")
    parser.add_argument("--session-limit", type=int, default=100)
    parser.add_argument("--token-idle", type=float, default=120)
    parser.add_argument("--faulty-module", action="store_true")
    parser.add_argument("--empty-tree", action="store_true")
    parser.add_argument("--wide-tree", type=int, default=0)
    parser.add_argument("--clock-offset", type=float, default=0)
    parser.add_argument("--leds", default="steady")
    parser.add_argument("--alarms", action="store_true")
    parser.add_argument("--slow-cycle", action="store_true")
    parser.add_argument("--worn-card", action="store_true")
    parser.add_argument("--hmi-busy", action="store_true")
    parser.add_argument("--wrong-module", action="store_true")
    # The monitor's password expires in this many days (the CPU warns from
    # 14 on), or has expired (the login fails with code 102).
    parser.add_argument("--password-expires-in", type=float)
    # An R/H CPU whose system is in this state (run_redundant, run_solo,
    # syncup, stop, ...); a standard CPU without it.
    parser.add_argument("--redundancy")
    parser.add_argument("--password-expired", action="store_true")
    parser.add_argument("--busy", action="store_true")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--hostile")
    # Answers a monitor must not take for readings: alarms-no-entries,
    # alarms-null-entries, alarms-short, text-hwid, huge-code, long-tag,
    # no-token, chunk-extension, im-no-firmware.
    parser.add_argument("--quirk", default="")
    parser.add_argument("--login-delay", type=float, default=0)
    parser.add_argument("--language", default="en-US")
    options = parser.parse_args()
    if options.make_certs:
        make_certs(options.make_certs)
        return
    cpu = Cpu(options)
    server = Server((options.address, options.port), handler_for(cpu))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
