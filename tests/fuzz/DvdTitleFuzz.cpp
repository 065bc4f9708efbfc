// The DVD plug-in's own code behind the IFO checker: libdvdread has parsed the
// IFO files without harm, and whatever the parsed tables say (counts, program
// maps, cell numbers and sectors, stream controls) the title planning must
// refuse or plan, never step outside them; the title reader then serves the
// plan from VOB sectors whose packs are just as arbitrary (pack and PES
// headers, navigation packs, subpictures).
//
// The input builds the tables the way libdvdread hands them over: every array
// exactly as long as its count says, or absent.
#include "DvdDisc.h"

#include "model/DVDRecords.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

namespace {

using namespace zarn::dvddec;

// One logical block of libdvdread; every VOB offset in this file is a sector number times this
// length.
constexpr int kSector = DVD_VIDEO_LB_LEN;

// Stands in for the VOB files: the title reader and the pack functions read whole sectors out of a
// byte vector built by BuildVob.
class TMemoryVobs : public IVobSource {
public:
    // The vector member is initialised from the reference, so each TMemoryVobs owns a copy of the
    // VOB bytes.
    explicit TMemoryVobs(const std::vector<uint8_t>& data) : data_(data) {}
    // Returns -1 when the first sector lies at or past the end; otherwise it copies the sectors
    // that remain, at most count of them. For example, with 3 sectors, sector 2 and count 5, one
    // sector is copied and 1 is returned.
    int64_t ReadBlocks(uint32_t sector, uint32_t count, uint8_t* out) override {
        const uint64_t sectors = data_.size() / kSector;
        if (sector >= sectors) return -1;
        const uint64_t n = std::min<uint64_t>(count, sectors - sector);
        std::memcpy(out, data_.data() + static_cast<size_t>(sector) * kSector,
                    static_cast<size_t>(n) * kSector);
        return static_cast<int64_t>(n);
    }

private:
    std::vector<uint8_t> data_;
};

// Everything the tables point to, owned here.
struct TIfoData {
    vmgi_mat_t vmgMat{};
    tt_srpt_t ttSrpt{};
    std::vector<title_info_t> titles;
    // The handles hold addresses of this struct's own members, so a TIfoData must stay in place
    // while PlanTitle uses its handles.
    ifo_handle_t vmg{};

    vtsi_mat_t vtsMat{};
    vts_ptt_srpt_t pttSrpt{};
    std::vector<ttu_t> ttus;
    // Holds one chapter list per entry of ttus, at the same index.
    std::vector<std::vector<ptt_info_t>> ptts;
    pgcit_t pgcit{};
    std::vector<pgci_srp_t> srps;
    // pgcs, programMaps and cells run in parallel with srps, one entry per chain.
    std::vector<pgc_t> pgcs;
    std::vector<std::vector<uint8_t>> programMaps;
    std::vector<std::vector<cell_playback_t>> cells;
    ifo_handle_t vts{};
};

// Takes the four bytes straight from the input with no range check, so a time may hold any byte
// values.
void SetTime(FuzzedDataProvider& in, dvd_time_t& t) {
    t.hour = in.ConsumeIntegral<uint8_t>();
    t.minute = in.ConsumeIntegral<uint8_t>();
    t.second = in.ConsumeIntegral<uint8_t>();
    t.frame_u = in.ConsumeIntegral<uint8_t>();
}

// Half the time this draws any 32-bit sector; otherwise it draws one in 0..vobSectors+2, so the
// sectors just past the VOB's end come up often.
uint32_t Sector(FuzzedDataProvider& in, uint32_t vobSectors) {
    return in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                            : in.ConsumeIntegralInRange<uint32_t>(0, vobSectors + 2);
}

// Every count is set from the size of its vector, and an empty array gets a null pointer. The
// drawn ranges reach one or more beyond the counts they refer to: title set numbers go up to 4
// while there are at most 3 title sets, so missing and zero references are common.
void BuildIfo(FuzzedDataProvider& in, TIfoData& d, uint32_t vobSectors) {
    d.vmgMat.vmg_nr_of_title_sets = in.ConsumeIntegralInRange<uint16_t>(0, 3);
    d.titles.resize(in.ConsumeIntegralInRange<size_t>(0, 4));
    for (title_info_t& t : d.titles) {
        t.title_set_nr = in.ConsumeIntegralInRange<uint8_t>(0, 4);
        t.vts_ttn = in.ConsumeIntegralInRange<uint8_t>(0, 4);
    }
    d.ttSrpt.nr_of_srpts = static_cast<uint16_t>(d.titles.size());
    d.ttSrpt.title = d.titles.empty() ? nullptr : d.titles.data();
    d.vmg.vmgi_mat = &d.vmgMat;
    d.vmg.tt_srpt = &d.ttSrpt;

    video_attr_t& v = d.vtsMat.vts_video_attr;
    // The masks keep each attribute in 0..3.
    v.mpeg_version = in.ConsumeIntegral<uint8_t>() & 3;
    v.video_format = in.ConsumeIntegral<uint8_t>() & 3;
    v.display_aspect_ratio = in.ConsumeIntegral<uint8_t>() & 3;
    v.picture_size = in.ConsumeIntegral<uint8_t>() & 3;
    // The count is drawn apart from the attributes, and the loop fills every entry of the array
    // whatever the count.
    d.vtsMat.nr_of_vts_audio_streams = in.ConsumeIntegralInRange<uint16_t>(0, 10);
    for (audio_attr_t& a : d.vtsMat.vts_audio_attr) {
        a.audio_format = in.ConsumeIntegral<uint8_t>() & 7;
        a.lang_type = in.ConsumeIntegral<uint8_t>() & 3;
        a.channels = in.ConsumeIntegral<uint8_t>() & 7;
        a.lang_code = in.ConsumeIntegral<uint16_t>();
    }
    d.vtsMat.nr_of_vts_subp_streams = in.ConsumeIntegralInRange<uint16_t>(0, 34);
    for (subp_attr_t& s : d.vtsMat.vts_subp_attr) {
        s.type = in.ConsumeIntegral<uint8_t>() & 3;
        s.lang_code = in.ConsumeIntegral<uint16_t>();
    }

    d.ttus.resize(in.ConsumeIntegralInRange<size_t>(0, 4));
    d.ptts.resize(d.ttus.size());
    for (size_t i = 0; i < d.ttus.size(); ++i) {
        d.ptts[i].resize(in.ConsumeIntegralInRange<size_t>(0, 8));
        for (ptt_info_t& p : d.ptts[i]) {
            // Chain numbers 0..5 and program numbers 0..7 are tested against at most 5 chains and
            // 7 programs, so zero and one-past values occur.
            p.pgcn = in.ConsumeIntegralInRange<uint16_t>(0, 5);
            p.pgn = in.ConsumeIntegralInRange<uint16_t>(0, 7);
        }
        d.ttus[i].nr_of_ptts = static_cast<uint16_t>(d.ptts[i].size());
        d.ttus[i].ptt = d.ptts[i].empty() ? nullptr : d.ptts[i].data();
    }
    d.pttSrpt.nr_of_srpts = static_cast<uint16_t>(d.ttus.size());
    d.pttSrpt.title = d.ttus.empty() ? nullptr : d.ttus.data();

    // All four parallel vectors are sized before the loop and never resized afterwards, so the
    // pointers taken into them stay valid.
    const size_t chains = in.ConsumeIntegralInRange<size_t>(0, 5);
    d.srps.resize(chains);
    d.pgcs.resize(chains);
    d.programMaps.resize(chains);
    d.cells.resize(chains);
    for (size_t i = 0; i < chains; ++i) {
        pgc_t& p = d.pgcs[i];
        SetTime(in, p.playback_time);
        for (uint16_t& c : p.audio_control)
            c = in.ConsumeIntegral<uint16_t>();
        for (uint32_t& c : p.subp_control)
            c = in.ConsumeIntegral<uint32_t>();
        for (uint32_t& c : p.palette)
            c = in.ConsumeIntegral<uint32_t>();
        d.programMaps[i].resize(in.ConsumeIntegralInRange<size_t>(0, 7));
        for (uint8_t& m : d.programMaps[i])
            m = in.ConsumeIntegralInRange<uint8_t>(0, 10);
        d.cells[i].resize(in.ConsumeIntegralInRange<size_t>(0, 9));
        for (cell_playback_t& c : d.cells[i]) {
            c.block_mode = in.ConsumeIntegral<uint8_t>() & 3;
            c.block_type = in.ConsumeIntegral<uint8_t>() & 3;
            SetTime(in, c.playback_time);
            c.first_sector = Sector(in, vobSectors);
            c.last_sector = Sector(in, vobSectors);
            c.last_vobu_start_sector = Sector(in, vobSectors);
        }
        // The casts cannot truncate, because the sizes are at most 7 and 9.
        p.nr_of_programs = static_cast<uint8_t>(d.programMaps[i].size());
        p.nr_of_cells = static_cast<uint8_t>(d.cells[i].size());
        p.program_map = d.programMaps[i].empty() ? nullptr : d.programMaps[i].data();
        p.cell_playback = d.cells[i].empty() ? nullptr : d.cells[i].data();
        // One chain in sixteen gets a search pointer with no chain behind it.
        d.srps[i].pgc = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : &p;
    }
    d.pgcit.nr_of_pgci_srp = static_cast<uint16_t>(chains);
    d.pgcit.pgci_srp = chains ? d.srps.data() : nullptr;
    d.vts.vtsi_mat = &d.vtsMat;
    d.vts.vts_ptt_srpt = &d.pttSrpt;
    d.vts.vts_pgcit = &d.pgcit;
}

// A PES packet of `id` (and private stream 1 sub-stream `sub`) with or
// without a time stamp, its length and payload from the input.
void PutPacket(FuzzedDataProvider& in, std::vector<uint8_t>& pack, size_t& at) {
    // 0xBD appears three times so that private stream 1 is drawn more often than the other ids.
    static const uint8_t ids[] = {0xE0, 0xC0, 0xC1, 0xBD, 0xBD, 0xBD, 0xBF, 0xBE, 0xB9};
    const uint8_t id = ids[in.ConsumeIntegralInRange<size_t>(0, sizeof ids - 1)];
    const size_t room = pack.size() - at;
    // A PES header needs 6 bytes; with less room nothing is written and at stays put.
    if (room < 6) return;
    // The payload is clipped to the room left after the header. For example, at 2040 in a
    // 2048-byte pack leaves room 8, so len is at most 2.
    const size_t len = std::min<size_t>(in.ConsumeIntegralInRange<size_t>(0, 300), room - 6);
    uint8_t* p = pack.data() + at;
    p[0] = 0, p[1] = 0, p[2] = 1, p[3] = id;
    // Half the time the declared length is arbitrary and disagrees with the bytes actually
    // written.
    const uint16_t declared = in.ConsumeBool() ? static_cast<uint16_t>(len) : in.ConsumeIntegral<uint16_t>();
    p[4] = static_cast<uint8_t>(declared >> 8);
    p[5] = static_cast<uint8_t>(declared);
    // The defaults give an MPEG-2 PES header with the PTS flag set and 5 header bytes; otherwise
    // each of the three bytes is arbitrary.
    if (len >= 9) {
        p[6] = in.ConsumeBool() ? 0x81 : in.ConsumeIntegral<uint8_t>();
        p[7] = in.ConsumeBool() ? 0x80 : 0;
        p[8] = in.ConsumeBool() ? 5 : in.ConsumeIntegral<uint8_t>();
        for (size_t i = 9; i < len + 6; ++i)
            p[i] = in.ConsumeIntegral<uint8_t>();
        // The sub-stream byte goes at the first payload byte after the declared header length if
        // that lies inside the packet, else at byte 9. With p[8] = 5 and len = 20, 14 < 26, so it
        // lands at byte 14.
        if (id == 0xBD && len > 9 + 5)
            p[9 + p[8] < len + 6 ? 9 + p[8] : 9] = in.ConsumeIntegralInRange<uint8_t>(0x1E, 0x22);
    }
    at += 6 + len;
}

// Each sector becomes one pack of one of four kinds: raw bytes (0), a navigation pack (1) or a
// pack of PES packets (2 and 3).
std::vector<uint8_t> BuildVob(FuzzedDataProvider& in, uint32_t sectors) {
    std::vector<uint8_t> vob(static_cast<size_t>(sectors) * kSector, 0);
    for (uint32_t s = 0; s < sectors; ++s) {
        std::vector<uint8_t> pack(kSector, 0);
        const int kind = in.ConsumeIntegralInRange<int>(0, 3);
        if (kind == 0) {
            // Raw bytes.
            const std::vector<uint8_t> raw =
                in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kSector));
            std::copy(raw.begin(), raw.end(), pack.begin());
        } else {
            // This is a fixed pack header; the low 3 bits of byte 13, the stuffing length, come
            // from the input on the next line.
            const uint8_t header[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
            std::memcpy(pack.data(), header, sizeof header);
            pack[13] = static_cast<uint8_t>(0xF8 | (in.ConsumeIntegral<uint8_t>() & 7));
            if (kind == 1) {
                // A navigation pack: the PCI and DSI packets at their places.
                const uint8_t pci[4] = {0, 0, 1, 0xBF};
                // Both packets get only their start code. Past it, just 8 bytes of the first and 4
                // of the second come from the input, and the rest stays zero.
                std::memcpy(pack.data() + 0x26, pci, 4);
                std::memcpy(pack.data() + 0x400, pci, 4);
                for (int i = 0; i < 8; ++i)
                    pack[0x2D + 12 + i] = in.ConsumeIntegral<uint8_t>();
                for (int i = 0; i < 4; ++i)
                    pack[0x407 + 8 + i] = in.ConsumeIntegral<uint8_t>();
            } else {
                // Packets start after the header and its stuffing; pack[13] = 0xFA gives at = 16.
                size_t at = 14 + (pack[13] & 7);
                // A PutPacket that finds too little room leaves at unchanged, so the remaining
                // turns do nothing.
                for (int n = in.ConsumeIntegralInRange<int>(0, 8); n > 0 && at < pack.size(); --n)
                    PutPacket(in, pack, at);
            }
        }
        std::copy(pack.begin(), pack.end(), vob.begin() + static_cast<size_t>(s) * kSector);
    }
    return vob;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // This is drawn first because BuildIfo's sector values are drawn relative to it.
    const uint32_t vobSectors = in.ConsumeIntegralInRange<uint32_t>(0, 12);
    TIfoData ifo;
    BuildIfo(in, ifo, vobSectors);
    const std::vector<uint8_t> vob = BuildVob(in, vobSectors);
    // The declared size is either the real sector count or anything in -1..2^20.
    const int64_t declaredBlocks =
        in.ConsumeBool() ? vobSectors : in.ConsumeIntegralInRange<int64_t>(-1, 1 << 20);

    // Runs from -1 to one past the last title; with 2 titles it tries -1, 0, 1 and 2.
    for (int title = -1; title <= static_cast<int>(ifo.titles.size()); ++title) {
        // Chapter bounds of -1..9 are tested against at most 8 chapters per title.
        const int first = in.ConsumeIntegralInRange<int>(-1, 9);
        const int last = in.ConsumeIntegralInRange<int>(-1, 9);
        TTitlePlan plan;
        std::string error;
        if (!PlanTitle(ifo.vmg, ifo.vts, title, first, last, declaredBlocks, plan, error)) continue;
        zarn::TDVDTitleRecord record;
        std::string notice;
        // The record and the notice are only exercised; the results are not checked.
        FillTitleRecord(plan, record.Raw, notice);

        const int audio = in.ConsumeBool() ? 0x80 : in.ConsumeIntegralInRange<int>(-1, 0xFF);
        const int subtitle = in.ConsumeBool() ? 0x20 : in.ConsumeIntegralInRange<int>(-1, 0xFF);
        // Each reader gets its own copy of the VOB bytes.
        auto reader = TTitleReader::Create(plan, std::make_unique<TMemoryVobs>(vob), audio, subtitle, error);
        if (!reader) continue;
        uint32_t palette[16];
        reader->Palette(palette);
        // Read it all (a plan is at most a few hundred sectors here), once from
        // a position the input chooses.
        std::vector<uint8_t> buf(in.ConsumeIntegralInRange<size_t>(1, 3 * kSector));
        // The start may lie up to one sector past the end.
        reader->Seek(in.ConsumeIntegralInRange<int64_t>(0, reader->Size() + kSector), SEEK_SET);
        // The guard bounds the loop at 4096 reads even if Read keeps returning data.
        for (int guard = 0; guard < 4096 && reader->Read(buf.data(), static_cast<int>(buf.size())) > 0;
             ++guard) {
        }
        reader->Seek(0, SEEK_SET);
        for (int guard = 0; guard < 4096 && reader->Read(buf.data(), static_cast<int>(buf.size())) > 0;
             ++guard) {
        }
    }

    // The pack pieces on their own, with windows and spans the input chooses.
    if (!vob.empty()) {
        TMemoryVobs vobs(vob);
        // The first field may be any sector; the second is drawn in 0..vobSectors+2.
        TCellSpan before{Sector(in, vobSectors), in.ConsumeIntegralInRange<uint32_t>(0, vobSectors + 2)};
        TCellSpan first{Sector(in, vobSectors), in.ConsumeIntegralInRange<uint32_t>(0, vobSectors + 2)};
        // The time reaches one past the 33-bit time stamp range, and -1 is included.
        CarriedSubpicture(vobs, before, first, in.ConsumeIntegralInRange<int>(-1, 0x3F),
                          in.ConsumeIntegralInRange<int64_t>(-1, int64_t{1} << 33));
        TPtsWindow window{in.ConsumeIntegralInRange<int64_t>(-1, int64_t{1} << 33),
                          in.ConsumeIntegralInRange<int64_t>(-1, int64_t{1} << 33)};
        for (uint32_t s = 0; s < vobSectors; ++s) {
            // A heap buffer of exactly one sector lets address sanitizer report any access past
            // the pack.
            std::unique_ptr<uint8_t[]> pack(new uint8_t[kSector]); // exactly one pack's room
            std::memcpy(pack.get(), vob.data() + static_cast<size_t>(s) * kSector, kSector);
            FilterPack(pack.get(), in.ConsumeIntegralInRange<int>(-1, 0xFF),
                       in.ConsumeIntegralInRange<int>(-1, 0x3F), in.ConsumeBool() ? &window : nullptr,
                       in.ConsumeBool());
        }
    }
    return 0;
}
