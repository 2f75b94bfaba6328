// Where a stream skipped packets that do not decode.
//
// A stream drops such a packet without a word and goes on with the next, so
// everything after it comes early, and nothing in the bytes says where: the
// same audio a packet later looks the same (silence, a steady tone). What the
// stream does tell is how much it delivers: read from the start of packet k
// to its end, it gives the bytes of the packets from k on that decode. So the
// bytes lost from packet k on, lost(k), fall from the total lost to 0 across
// the file, one packet's bytes at each damaged packet, and halving the
// stretch between two packets whose lost bytes differ finds every step. A
// probe read to the end costs more the earlier its packet; where the packets
// up to the stretch's end are full, the bytes read from its middle line up
// with those read from its end in only one way, which the first packet or
// two of them show (further for audio that repeats every packet). A file
// read to its end in order knows lost() at its start already.
#pragma once

#include "tools/job/decode_job.h"

#include <stdint.h>

#include <string>
#include <vector>

// Packets in a row that do not decode.
struct DamagedStretch {
    uint64_t first = 0; // index of the first packet from the track's start
    uint64_t count = 0; // packets, >= 1
};

struct DamageMap {
    uint64_t packetBytes = 0; // decoded bytes of a full packet: packet k starts at k x this
    uint64_t cutAt = 0;       // stream byte position of the first packet that lies past the
                              // file's end (a file cut short); the stream's length when none
    std::vector<DamagedStretch> stretches; // in order, none touching another
};

// Decoded bytes of a full packet, from where seeks of the stream land (all
// packets but the last are as long); 0 when the landings do not tell. Moves
// the stream.
uint64_t FullPacketBytes(const DecodeJob &job, uint32_t handle);

// Finds the packets skipped by a stream that was read in order from the
// packet start from (a stream byte position) to its end and gave good bytes
// (all ones: not known, read again). handle is a stream of the input,
// moved as the probes need. False when the
// places cannot be found: packets of several lengths, a probe that fails, or
// counts that no set of whole packets explains.
bool FindDamagedPackets(const DecodeJob &job, uint32_t handle, uint64_t from, uint64_t good,
                        DamageMap &map);

// Stream bytes of a stretch (the last packet of a stream may be short).
uint64_t StretchBytes(const DecodeJob &job, const DamageMap &map, const DamagedStretch &stretch);

// "packet 18 at 1.672 s" or "packets 30 to 31 at 2.786 s".
std::string StretchPlace(const DecodeJob &job, const DamageMap &map, const DamagedStretch &stretch);

// 4096 as "4,096".
std::string WithThousands(uint64_t value);
