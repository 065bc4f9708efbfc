#!/usr/bin/env bash
# Authors the small test discs into OUTDIR:
#   pal/      (+ pal.iso)   PAL, title set 1: title 1 (6 s, chapters at 0 and 3 s,
#                           subtitle block from 1 s to 2 s), title 2 (3 s);
#                           title set 2: title 3 (2.4 s). Audio: AC-3 English
#                           0x80, MPEG German 0xC1; subtitle English 0x20.
#   ntsc/     (+ ntsc.iso)  NTSC, one title of 180 frames (6.006 s), chapters at 0 and 3 s
#   subs/                   PAL, one title like pal's title 1 (6 s, chapters at 0 and 3 s)
#                           whose subtitle 0x20 shows from 0.5 s to 2.5 s and from 2.7 s
#                           to 3.7 s (across the chapter mark)
#   joined/                 PAL, one title made of title 2's and title 3's streams (5.4 s,
#                           2 chapters): its time stamps restart at the second cell
#   wide/                   PAL 16:9, one title of 60 frames (2.4 s)
#   broken/                 pal/ with the IFO and BUP of title set 2 destroyed
#   shortvob/               pal/ with the VOB of title set 2 cut to 8 blocks
#   badvmg/                 pal/ with VIDEO_TS.IFO and VIDEO_TS.BUP overwritten
#   badifo/                 pal/ with only VIDEO_TS.IFO overwritten (the BUP stands in)
#   crashvmg/               pal/ with one byte of VIDEO_TS.IFO changed (the first-play program
#                           chain's command table offset, 4 bytes on): libdvdread frees memory
#                           twice while opening it and the process aborts (VIDEO_TS.BUP is intact)
#   crashboth/              crashvmg/ with its VIDEO_TS.BUP the same as the damaged VIDEO_TS.IFO
#   crashvts/               pal/ with one byte of VTS_02_0.IFO changed (the program chain count
#                           of its PGCIT, 1 to 64): libdvdread's ifoRead_PGCIT crashes on it
#   interlaced/             PAL, one title of 150 frames (6 s): bars moving across, each field
#                           drawn at its own instant, coded interlaced (top field first)
#   telecine/               NTSC, one title of 180 frames (6.006 s): film at 24000/1001 with
#                           moving bars, 2:3 pulldown woven into the frames, coded interlaced
#   film/                   PAL, title 1 a play-all title (19.84 s, 5 chapters) playing the
#                           cells of title 2, the film (4 chapters of 3, 6, 3.6 and 4.8 s,
#                           17.44 s, each chapter a clip of its own, so the moving block
#                           starts again at the left at every chapter), and of title 3,
#                           an extra (2.4 s)
#   tracks/                 PAL, one title of 10 s (chapters at 0 and 3 s; AC-3 English 0x80
#                           440 Hz, MPEG German 0xC1 1000 Hz) with two subtitle streams: 0x20
#                           English, a yellow block from 1 s to 2 s; 0x21 French, forced (IFO
#                           and subpicture), a red block from 7 s to 8 s, later than a reader's
#                           first 5 s of probing
#   trackbad/               tracks/ whose IFO lists a third subtitle stream 0x22 ("es") that
#                           the VOB lacks, and no letters for stream 0x21's language
#   nondvd.iso              an ISO image holding one text file
#   empty.iso               an empty file
#   tones.txt               the tones of every title (AC-3 track, MPEG track)
# Usage: make_test_dvds.sh GENERATOR OUTDIR
set -euo pipefail
gen=$1
out=$2
work=$out/work
rm -rf "$out"
mkdir -p "$work"

for tool in dvdauthor spumux genisoimage; do
  command -v $tool >/dev/null || { echo "make_test_dvds: $tool is missing" >&2; exit 1; }
done

# Tones: title 1 440/1000 Hz, title 2 660/1500 Hz, title 3 880/2000 Hz, NTSC 550/1250 Hz.
"$gen" mpg "$work/t1.mpg" pal 150 440 1000
"$gen" mpg "$work/t2.mpg" pal 75 660 1500
"$gen" mpg "$work/t3.mpg" pal 60 880 2000
"$gen" mpg "$work/n1.mpg" ntsc 180 550 1250
"$gen" mpg "$work/w1.mpg" pal-wide 60 880 2000
"$gen" png "$work/sub_pal.png" 720 576
printf 'pal1 440 1000\npal2 660 1500\npal3 880 2000\nntsc1 550 1250\n' >"$out/tones.txt"

cat >"$work/sub.xml" <<EOF
<subpictures format="PAL">
  <stream>
    <spu start="00:00:01.00" end="00:00:02.00" image="$work/sub_pal.png"/>
  </stream>
</subpictures>
EOF
VIDEO_FORMAT=PAL spumux -s 0 "$work/sub.xml" <"$work/t1.mpg" >"$work/t1s.mpg" 2>"$work/spumux.log"

cat >"$work/pal.xml" <<EOF
<dvdauthor dest="$out/pal">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="de"/>
      <subpicture lang="en"/>
      <pgc><vob file="$work/t1s.mpg" chapters="0:00,0:03"/></pgc>
      <pgc><vob file="$work/t2.mpg"/></pgc>
    </titles>
  </titleset>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="de"/>
      <pgc><vob file="$work/t3.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=PAL dvdauthor -x "$work/pal.xml" >"$work/dvdauthor-pal.log" 2>&1

cat >"$work/ntsc.xml" <<EOF
<dvdauthor dest="$out/ntsc">
  <vmgm/>
  <titleset>
    <titles>
      <video format="ntsc" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="fr"/>
      <pgc><vob file="$work/n1.mpg" chapters="0:00,0:03.003"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=NTSC dvdauthor -x "$work/ntsc.xml" >"$work/dvdauthor-ntsc.log" 2>&1

# libdvdread reads the IFO files of an image only through UDF: -dvd-video gives it.
genisoimage -quiet -dvd-video -V ZARN_PAL -o "$out/pal.iso" "$out/pal"
genisoimage -quiet -dvd-video -V ZARN_NTSC -o "$out/ntsc.iso" "$out/ntsc"

cat >"$work/subs.xml" <<EOF
<subpictures format="PAL">
  <stream>
    <spu start="00:00:00.50" end="00:00:02.50" image="$work/sub_pal.png"/>
    <spu start="00:00:02.70" end="00:00:03.70" image="$work/sub_pal.png"/>
  </stream>
</subpictures>
EOF
VIDEO_FORMAT=PAL spumux -s 0 "$work/subs.xml" <"$work/t1.mpg" >"$work/t1subs.mpg" 2>"$work/spumux-subs.log"
cat >"$work/subs-disc.xml" <<EOF
<dvdauthor dest="$out/subs">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="de"/>
      <subpicture lang="en"/>
      <pgc><vob file="$work/t1subs.mpg" chapters="0:00,0:03"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=PAL dvdauthor -x "$work/subs-disc.xml" >"$work/dvdauthor-subs.log" 2>&1

cat >"$work/joined.xml" <<EOF
<dvdauthor dest="$out/joined">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="de"/>
      <pgc><vob file="$work/t2.mpg"/><vob file="$work/t3.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=PAL dvdauthor -x "$work/joined.xml" >"$work/dvdauthor-joined.log" 2>&1

cat >"$work/wide.xml" <<EOF
<dvdauthor dest="$out/wide">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="16:9"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="de"/>
      <pgc><vob file="$work/w1.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=PAL dvdauthor -x "$work/wide.xml" >"$work/dvdauthor-wide.log" 2>&1

cp -r "$out/pal" "$out/broken"
: >"$out/broken/VIDEO_TS/VTS_02_0.IFO"
: >"$out/broken/VIDEO_TS/VTS_02_0.BUP"

cp -r "$out/pal" "$out/shortvob"
truncate -s $((8 * 2048)) "$out/shortvob/VIDEO_TS/VTS_02_1.VOB"

garble() { head -c "$(stat -c %s "$1")" /dev/zero | tr '\0' '\253' >"$1.tmp" && mv "$1.tmp" "$1"; }
cp -r "$out/pal" "$out/badvmg"
garble "$out/badvmg/VIDEO_TS/VIDEO_TS.IFO"
garble "$out/badvmg/VIDEO_TS/VIDEO_TS.BUP"
cp -r "$out/pal" "$out/badifo"
garble "$out/badifo/VIDEO_TS/VIDEO_TS.IFO"

# Big-endian numbers of an IFO, and one changed byte.
be16() { od -An -tu1 -j "$2" -N2 "$1" | awk '{print $1 * 256 + $2}'; }
be32() { od -An -tu1 -j "$2" -N4 "$1" | awk '{print (($1 * 256 + $2) * 256 + $3) * 256 + $4}'; }
putbyte() { printf "$(printf '\\%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
cp -r "$out/pal" "$out/crashvmg"
ifo=$out/crashvmg/VIDEO_TS/VIDEO_TS.IFO
pgc=$(be32 "$ifo" $((0x84)))          # first_play_pgc: byte offset of the program chain
cmd=$(be16 "$ifo" $((pgc + 0xE4)))    # its command_tbl_offset
putbyte "$ifo" $((pgc + 0xE5)) $(((cmd + 4) & 0xFF))
cp -r "$out/crashvmg" "$out/crashboth"
cp "$out/crashboth/VIDEO_TS/VIDEO_TS.IFO" "$out/crashboth/VIDEO_TS/VIDEO_TS.BUP"
cp -r "$out/pal" "$out/crashvts"
ifo=$out/crashvts/VIDEO_TS/VTS_02_0.IFO
pgcit=$(be32 "$ifo" $((0xCC)))        # vts_pgcit: sector of the program chain table
putbyte "$ifo" $((pgcit * 2048 + 1)) 64

# The film disc: dvdauthor writes a clip named twice in a title set once, so
# the play-all title plays the very cells of the film and the extra.
"$gen" mpg "$work/film1.mpg" pal 75 330 1100
"$gen" mpg "$work/film2.mpg" pal 150 330 1100
"$gen" mpg "$work/film3.mpg" pal 90 330 1100
"$gen" mpg "$work/film4.mpg" pal 120 330 1100
"$gen" mpg "$work/extra.mpg" pal 60 770 1700
cat >"$work/film.xml" <<EOF
<dvdauthor dest="$out/film">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="de"/>
      <pgc>
        <vob file="$work/film1.mpg"/><vob file="$work/film2.mpg"/><vob file="$work/film3.mpg"/>
        <vob file="$work/film4.mpg"/><vob file="$work/extra.mpg"/>
      </pgc>
      <pgc>
        <vob file="$work/film1.mpg"/><vob file="$work/film2.mpg"/><vob file="$work/film3.mpg"/>
        <vob file="$work/film4.mpg"/>
      </pgc>
      <pgc><vob file="$work/extra.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=PAL dvdauthor -x "$work/film.xml" >"$work/dvdauthor-film.log" 2>&1

mkdir -p "$work/plain"
echo "no video here" >"$work/plain/README.TXT"
genisoimage -quiet -V PLAIN -o "$out/nondvd.iso" "$work/plain"
: >"$out/empty.iso"

# Interlaced video and telecined film (fields woven into the frames, not flagged).
"$gen" mpg "$work/i1.mpg" pal-interlaced 150 440 1000
"$gen" mpg "$work/tc1.mpg" ntsc-telecine 180 550 1250
for disc in interlaced:i1:pal telecine:tc1:ntsc; do
  IFS=: read -r name file norm <<<"$disc"
  cat >"$work/$name.xml" <<EOF
<dvdauthor dest="$out/$name">
  <vmgm/>
  <titleset>
    <titles>
      <video format="$norm" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="de"/>
      <pgc><vob file="$work/$file.mpg"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
  VIDEO_FORMAT=${norm^^} dvdauthor -x "$work/$name.xml" >"$work/dvdauthor-$name.log" 2>&1
done

# Complete rips: two audio and two subtitle streams in two languages each.
"$gen" mpg "$work/tr.mpg" pal 250 440 1000
"$gen" png "$work/sub_red.png" 720 576 FF0000
cat >"$work/tracks-en.xml" <<EOF
<subpictures format="PAL">
  <stream>
    <spu start="00:00:01.00" end="00:00:02.00" image="$work/sub_pal.png"/>
  </stream>
</subpictures>
EOF
cat >"$work/tracks-fr.xml" <<EOF
<subpictures format="PAL">
  <stream>
    <spu start="00:00:07.00" end="00:00:08.00" image="$work/sub_red.png" force="yes"/>
  </stream>
</subpictures>
EOF
VIDEO_FORMAT=PAL spumux -s 0 "$work/tracks-en.xml" <"$work/tr.mpg" >"$work/tr0.mpg" 2>"$work/spumux-tracks.log"
VIDEO_FORMAT=PAL spumux -s 1 "$work/tracks-fr.xml" <"$work/tr0.mpg" >"$work/tr1.mpg" 2>>"$work/spumux-tracks.log"
cat >"$work/tracks.xml" <<EOF
<dvdauthor dest="$out/tracks">
  <vmgm/>
  <titleset>
    <titles>
      <video format="pal" aspect="4:3"/>
      <audio format="ac3" lang="en"/>
      <audio format="mp2" lang="de"/>
      <subpicture lang="en"/>
      <subpicture lang="fr" content="forced"/>
      <pgc><vob file="$work/tr1.mpg" chapters="0:00,0:03"/></pgc>
    </titles>
  </titleset>
</dvdauthor>
EOF
VIDEO_FORMAT=PAL dvdauthor -x "$work/tracks.xml" >"$work/dvdauthor-tracks.log" 2>&1
# The title set's IFO: a third subpicture stream (attributes and the program
# chain's stream control) with no packets in the VOB, and non-letters for the
# second stream's language.
cp -r "$out/tracks" "$out/trackbad"
ifo=$out/trackbad/VIDEO_TS/VTS_01_0.IFO
putbyte "$ifo" $((0x255)) 3                  # nr_of_vts_subp_streams
attr=$((0x256 + 2 * 6))                      # vts_subp_attr[2]
putbyte "$ifo" $attr 1                       # a language is given
putbyte "$ifo" $((attr + 2)) $((0x65))       # "es"
putbyte "$ifo" $((attr + 3)) $((0x73))
putbyte "$ifo" $((0x256 + 6 + 2)) $((0xAB))  # vts_subp_attr[1].lang_code: no letters
putbyte "$ifo" $((0x256 + 6 + 3)) $((0x07))
pgcit=$(be32 "$ifo" $((0xCC)))
pgc=$((pgcit * 2048 + $(be32 "$ifo" $((pgcit * 2048 + 12)))))
for b in 0 1 2 3; do                         # subp_control[2]: available, stream 2 in every mode
  putbyte "$ifo" $((pgc + 0x1C + 8 + b)) $([ $b = 0 ] && echo $((0x82)) || echo 2)
done

rm -f "$work"/*.mpg
touch "$out/stamp"
