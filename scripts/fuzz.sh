#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, Snap7 instrumented
# too) and runs each for SECONDS seconds, seeded from the captured replies of
# the Snap7 server and the sample profile. Findings land in
# build-fuzz/findings/<target>/ and make the script fail.
#   scripts/fuzz.sh [SECONDS]      default 60
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

# clang and the libFuzzer runtime (Debian 12: clang 14).
if ! command -v clang++ >/dev/null ||
   [ -z "$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ]; then
  "$root/scripts/install-packages.sh" clang libclang-rt-14-dev ||
    "$root/scripts/install-packages.sh" clang libclang-rt-dev
fi
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DQZN_FUZZ=ON -DQZN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 >/dev/null

# Seeds. Replies of the fixture are "ID HEX" lines, header words little-endian.
corpus=$build/corpus
rm -rf "$corpus" && mkdir -p "$corpus"/{fuzz_profile,fuzz_text_to_int,fuzz_hexdump,fuzz_szl_walk,fuzz_client,fuzz_exporter,fuzz_webapi,fuzz_tag,fuzz_web_config}
# Web API answers of the documented shapes, and tag addresses.
printf '[{"jsonrpc":"2.0","id":2,"result":"run"},{"jsonrpc":"2.0","id":1,"result":{"count_current":3,"entries":[{"timestamp":"2023-06-07T18:25:43.511854547Z","event":{"text_id":7},"short_text":"x"}]}},{"jsonrpc":"2.0","id":3,"result":{"leds":[{"type":"error","status":"flashing"}]}},{"jsonrpc":"2.0","id":4,"error":{"code":2,"message":"Permission denied"}}]' \
  > "$corpus/fuzz_webapi/bulk"
printf '[{"id":1,"result":{"status":{"own":"good","subordinate":"error"}}},{"id":2,"result":{"mode_selector":"run"}},{"id":3,"result":{"count_current":1,"entries":[{"id":9947888669857808001,"acknowledgement":{"state":"not_acknowledged"}}]}},{"id":4,"result":null}]' \
  > "$corpus/fuzz_webapi/more"
for t in DB10.DBX2.3 DB10.DBD8:REAL M30.7 MW10 IB2 QW2:WORD; do printf '%s' "$t" > "$corpus/fuzz_tag/$t"; done
# The exporter: a query, then part, name, value and unit of channels.
printf 'target=10.0.0.5%%3A102&module=m\nleds\x00SF (Group Error)\x001\x00On/Off\x00memory load\x00Total Memory\x0065536\x00Bytes' \
  > "$corpus/fuzz_exporter/channels"
printf 'target=plc.example&module=m\nmodule\x006ES7 315-2EH14-0AB0 V3.2.6\x00x\x00\x00' > "$corpus/fuzz_exporter/module"
# The web face: an Authorization header, then a web configuration.
printf 'Basic cHJvbWV0aGV1czpzM2NyZXQ=\ntls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.crt\n  cipher_suites: [TLS_AES_128_GCM_SHA256]\nhttp_server_config:\n  headers: {X-Frame-Options: deny}\nbasic_auth_users:\n  prometheus: $2b$04$Lx2lItWmEDsi6NEvmvlqvOdxW2iWiuhEgoxvQK7lhtdwv1Nko594W\n' \
  > "$corpus/fuzz_web_config/full"
cp "$root/examples/Demo.Prf" "$corpus/fuzz_profile/"
for t in 0 2 '$1C' 0x1C -2147483648 'Szl=1.28' 'Szl=0.25,7' 'Memory,Type=03'; do
  printf '%s' "$t" > "$corpus/fuzz_text_to_int/$(printf '%s' "$t" | md5sum | cut -c1-8)"
done
# The replies of the Snap7 server, and lists it does not serve built from
# their documented layouts: a CPU state record (RUN, BCD time) and two
# diagnostic entries.
{
  grep -v '^#' "$root/tests/fixtures/plcsim_szl.txt"
  echo "0x0424 14000100""4302FF080000000000000000""2403051403070003"
  echo "0x00A0 14000200""430201640000000000000000""2403051403070003""43010164000000000000000024030514000000""03"
} | while read -r id hex; do
  idhex=$(printf '%04x' "$id")
  perl -e 'print pack("H*", $ARGV[0])' "$hex" > "$corpus/fuzz_hexdump/$id"
  # Selector, trace, analyse and clock byte, the SZL ID; then the reply.
  for pick in 80 00 c8 41 42 43; do
    perl -e 'print pack("H*", $ARGV[0] . $ARGV[1] . $ARGV[2])' "$pick" "$idhex" "$hex" > "$corpus/fuzz_szl_walk/$id-$pick"
  done
  # The SZL answer a controller sends for it: TPKT, COTP, S7 header,
  # parameters, data with the list header big-endian; stage 3, the SZL ID.
  perl -e '
    my ($id, $hex) = @ARGV;
    my $reply = pack("H*", $hex);
    my ($len, $count) = unpack("v v", substr($reply, 0, 4));
    my $list = pack("n n", $len, $count) . substr($reply, 4);
    my $data = pack("C C n n n", 0xFF, 0x09, length($list) + 4, hex($id), 0) . $list;
    my $s7 = pack("C C n n n n", 0x32, 7, 0, 0, 12, length($data))
           . pack("C*", 0, 1, 0x12, 8, 0x12, 0x84, 1, 1, 0, 0, 0, 0) . $data;
    my $cotp = pack("C C C", 2, 0xF0, 0x80) . $s7;
    print pack("C n", 3, hex($id)) . pack("C C n", 3, 0, length($cotp) + 4) . $cotp;
  ' "$id" "$hex" > "$corpus/fuzz_client/$id"
done

status=0
for target in fuzz_profile fuzz_text_to_int fuzz_hexdump fuzz_szl_walk fuzz_client fuzz_exporter \
  fuzz_webapi fuzz_tag fuzz_web_config; do
  findings=$build/findings/$target
  rm -rf "$findings" && mkdir -p "$findings"
  echo "== $target: $seconds s"
  if ! "$build/$target" "$corpus/$target" -max_total_time="$seconds" -max_len=4096 \
        -timeout=10 -artifact_prefix="$findings/" -print_final_stats=1 2>"$build/$target.log"; then
    status=1
    echo "   FINDING: see $findings and $build/$target.log"
  fi
  grep -E "^stat::number_of_executed_units|^stat::new_units_added|^#[0-9]+.*DONE" "$build/$target.log" | sed 's/^/   /' || true
  echo "   corpus: $(ls "$corpus/$target" | wc -l) inputs"
done
exit $status
