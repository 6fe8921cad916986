// The work of a LED-States run on node-snap7: connect, read the clock, read
// SZL 0x0019, print the channels as PRTG XML, disconnect.   node led.js ADDRESS
'use strict';
const snap7 = require('node-snap7');

const names = ['', 'SF (Group Error)', 'INTF (Internal Error)', 'EXTF (External Error)', 'RUN',
  'STOP', 'FRCE (Force)', 'CRST (Restart)', 'BAF (Batterie Error)', 'USR (User Defined)',
  'USR1 (User Defined)', 'BUS1F (Bus Error Int)', 'BUS2F (Bus Error Int)',
  'REDF (Redundancy Error)', 'MSTR (Master)', 'RACK0 (Rack No 0)', 'RACK1 (Rack No 1)',
  'RACK2 (Rack No 2)', 'IFM1F (Interface Error)', 'IFM2F (Interface Error)'];

const client = new snap7.S7Client();
client.SetConnectionType(1);
if (!client.ConnectTo(process.argv[2], 0, 2)) {
  process.stdout.write('<Prtg>\r\n<Error>1</Error>\r\n<Text>no connection</Text>\r\n</Prtg>\r\n');
  process.exit(0);
}
client.GetPlcDateTime();
let out = '\r\n<Prtg>\r\n';
const reply = client.ReadSZL(0x0019, 0);
if (reply && reply.length >= 4) {
  const length = reply.readUInt16LE(0);
  const count = reply.readUInt16LE(2);
  for (let n = 0; n < count && length >= 3 && 4 + (n + 1) * length <= reply.length; ++n) {
    const r = reply.subarray(4 + n * length);
    const name = names[r[1]] || `LED.${n + 1}: UnKnown`;
    out += `\r\n<Result><Channel>${name}</Channel>\r\n<Unit>Custom</Unit>\r\n` +
      `<CustomUnit>On/Off</CustomUnit>\r\n<Value>${r[2] ? 1 : 0}</Value></Result>\r\n`;
  }
}
out += '\r\n<Text>(SPS) Bench: LED-States</Text>\r\n\r\n</Prtg>\r\n\r\n';
process.stdout.write(out);
client.Disconnect();
