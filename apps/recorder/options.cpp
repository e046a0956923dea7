#include "options.h"

#include "command_line.h"
#include "upload_target.h"

#include <climits>
#include <cstdio>

const char* const kUsage =
    "Usage: recorder [--port N] [--input FILE|-] [--gps DEVICE|LOG] [--gps-baud N] [--gps-rate N] "
    "[--gps-port N]\n"
    "                [--ring KEY] [--announce N] [--data DIR] [--upload URL] [--seconds N] [--help]\n"
    "\n"
    "Streams H.264 video to every viewer that connects by TCP, follows a GPS receiver, and serves its "
    "position.\n"
    "\n"
    "  --port N           port for viewers, 1 to 65535 (default 9554)\n"
    "  --input FILE|-     an H.264 Annex B byte stream: a file (played in a loop at its own frame rate), a "
    "pipe, or\n"
    "                     - for standard input (passed on as it arrives, until it ends); default: a built-in "
    "clip\n"
    "  --gps DEVICE|LOG   an NMEA 0183 receiver's serial device, or a log of its sentences, replayed at its "
    "own\n"
    "                     pace; default: a simulated receiver, on a drive around town\n"
    "  --gps-baud N       the device's rate, 600 to 115200 (default 9600)\n"
    "  --gps-rate N       positions a second of the simulated receiver, 1 to 10 (default 5)\n"
    "  --gps-port N       port that serves the position as RMC sentences, 1 to 65535 (default 9555)\n"
    "  --ring KEY         put the frames into the shared-memory ring of that key, a number from 1 on, for\n"
    "                     recorder-tap; the ring outlives the recorder\n"
    "  --announce N       announce the status once a second by UDP broadcast on loopback, to port N\n"
    "  --data DIR         keep events and track in this directory, which no other recorder may use: a "
    "database, and\n"
    "                     a queue of events not sent, and an outbox of clips, 64 at most: one for each "
    "geofence\n"
    "                     entered or left, and those of recorderctl\n"
    "  --upload URL       send the outbox and the events to ftp://user:password@host[:port][/dir], dir as "
    "seen "
    "from\n"
    "                     the server's root; needs --data; a file is deleted only when the server has "
    "acknowledged\n"
    "                     it. A recorder that may ping waits until the server answers pings\n"
    "  --seconds N        stop after N seconds (default: run until SIGINT or SIGTERM)\n"
    "  --help             print this and stop\n"
    "\n"
    "Watch it with:  ffplay -f h264 tcp://127.0.0.1:9554\n"
    "                (a viewer that sends the line 'LAST N' gets the last N key frames, 1 to 15, and goes on "
    "live)\n"
    "Follow it with: gpsd -N -n tcp://127.0.0.1:9555\n"
    "\n"
    "One status line a second: frames and key frames read, viewers connected, bytes queued for viewers, and "
    "frames\n"
    "dropped because a viewer was too slow or a frame too large; then the fix, position, speed and geofence, "
    "and\n"
    "with --data what is being sent or waits in the outbox. A line for each event: a geofence entered or "
    "left, "
    "a\n"
    "mark set. A line on standard error for a thread that stalls.\n"
    "Talk to it with recorderctl.\n";

// The address is not repeated: there is a password in it.
static bool check_upload(Options& options)
{
  if (options.upload == nullptr)
    return true;
  if (options.data == nullptr)
    fputs("recorder: --upload needs --data\n", stderr);
  else if (!parse_upload_target(options.upload, options.uploadTarget))
    fputs("recorder: --upload needs ftp://user:password@host[:port][/dir]\n", stderr);
  else
    return true;
  return false;
}

bool parse_options(int argc, char** argv, Options& options)
{
  CommandLine line("recorder");
  line.number("--port", 1, 65535, options.port);
  line.text("--input", "a file name or -", options.input);
  line.text("--gps", "a device or a log", options.gps);
  line.number("--gps-baud", 600, 115200, options.gpsBaud);
  line.number("--gps-rate", 1, 10, options.gpsRate);
  line.number("--gps-port", 1, 65535, options.gpsPort);
  line.number("--ring", 1, INT_MAX, options.ring);
  line.number("--announce", 1, 65535, options.announce);
  line.text("--data", "a directory", options.data);
  line.text("--upload", "an address", options.upload);
  line.number("--seconds", 1, INT_MAX, options.seconds);
  const bool right = line.parse(argc, argv, 0);
  options.help = line.help();
  return right && (options.help || check_upload(options));
}
