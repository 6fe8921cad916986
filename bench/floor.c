/* The floor: the work of a LED-States run in plain C on the stock Snap7 --
 * connect, read the clock, read SZL 0x0019, print the channels as PRTG XML,
 * disconnect.   floor ADDRESS */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* These prototypes are declared by hand instead of coming from the library's header, so each must
   match the exported C function exactly; the linker would not notice a difference. */
typedef uintptr_t S7Object;
S7Object Cli_Create(void);
void Cli_Destroy(S7Object* client); /* a reference in C++: the same ABI */
int Cli_SetConnectionType(S7Object client, uint16_t type);
int Cli_ConnectTo(S7Object client, const char* address, int rack, int slot);
int Cli_GetPlcDateTime(S7Object client, struct tm* date_time);
int Cli_ReadSZL(S7Object client, int id, int index, void* data, int* size);
int Cli_Disconnect(S7Object client);

/* The LED number in a record's second byte is the index here. There are 20 entries, which the test
   r[1] < 20 below relies on, and the empty entry 0 leads to the made-up name. */
static const char* const kNames[] = {
    "", "SF (Group Error)", "INTF (Internal Error)", "EXTF (External Error)", "RUN", "STOP",
    "FRCE (Force)", "CRST (Restart)", "BAF (Batterie Error)", "USR (User Defined)",
    "USR1 (User Defined)", "BUS1F (Bus Error Int)", "BUS2F (Bus Error Int)",
    "REDF (Redundancy Error)", "MSTR (Master)", "RACK0 (Rack No 0)", "RACK1 (Rack No 1)",
    "RACK2 (Rack No 2)", "IFM1F (Interface Error)", "IFM2F (Interface Error)"};

int main(int argc, char** argv) {
  S7Object client = Cli_Create();
  struct tm clock;
  unsigned char reply[4096];
  /* Goes into Cli_ReadSZL as the capacity of reply and comes back as the size read. */
  int size = sizeof reply;
  int n;
  Cli_SetConnectionType(client, 1);
  if (argc < 2 || Cli_ConnectTo(client, argv[1], 0, 2) != 0) {
    printf("<Prtg>\r\n<Error>1</Error>\r\n<Text>no connection</Text>\r\n</Prtg>\r\n");
    Cli_Destroy(&client);
    return 0;
  }
  memset(&clock, 0, sizeof clock);
  Cli_GetPlcDateTime(client, &clock);
  printf("\r\n<Prtg>\r\n");
  if (Cli_ReadSZL(client, 0x0019, 0, reply, &size) == 0 && size >= 4) {
    int length = reply[0] | reply[1] << 8;
    int count = reply[2] | reply[3] << 8;
    /* A record counts only if it lies wholly inside the reply: with length 4 and size 16, n = 2
       still passes (4 + 3 * 4 = 16) and n = 3 does not, whatever count says. The length of at
       least 3 covers r[2], the last byte used. */
    for (n = 0; n < count && length >= 3 && 4 + (n + 1) * length <= size; ++n) {
      const unsigned char* r = reply + 4 + n * length;
      char unknown[32];
      const char* name = r[1] < 20 ? kNames[r[1]] : "";
      if (!*name) {
        snprintf(unknown, sizeof unknown, "LED.%d: UnKnown", n + 1);
        name = unknown;
      }
      printf("\r\n<Result><Channel>%s</Channel>\r\n<Unit>Custom</Unit>\r\n"
             "<CustomUnit>On/Off</CustomUnit>\r\n<Value>%d</Value></Result>\r\n",
             name, r[2] != 0);
    }
  }
  printf("\r\n<Text>(SPS) Bench: LED-States</Text>\r\n\r\n</Prtg>\r\n\r\n");
  Cli_Disconnect(client);
  Cli_Destroy(&client);
  return 0;
}
