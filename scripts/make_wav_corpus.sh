#!/usr/bin/env bash
# Writes WAV files the way sox and ffmpeg really write them into FOLDER (emptied first): every
# sample format, plain and extensible headers with many channel masks, 1 to 64 channels, RF64,
# BW64 and headers streamed to a pipe. The engine's corpus test decodes each one and compares
# it with sox's decoding. Where sox cannot read a file itself (streamed RF64, BW64, sizes
# zeroed), FOLDER/ref/ holds a twin with the same samples for sox to read instead.
set -euo pipefail
out="${1:?usage: make_wav_corpus.sh FOLDER}"
rm -rf "$out"
mkdir -p "$out/ref"

# Distinct content per channel, so a decoder that mixes up channels or frames is caught. The
# amplitude stays above -6 dBFS, where careless 24-bit rounding shows.
sox_tones() { # CHANNELS
    for ((c = 0; c < $1; c++)); do printf 'sine %d ' $((220 + 97 * c)); done
}
ff_exprs() { # CHANNELS
    local e="" c
    for ((c = 0; c < $1; c++)); do e+="0.8*sin($((220 + 97 * c))*2*PI*t)|"; done
    printf '%s' "${e%|}"
}

sx() { # NAME RATE CHANNELS SECONDS SOX_OUTPUT_OPTIONS... (file type last)
    local name=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    # shellcheck disable=SC2046 # the tone list is meant to split into words
    sox -V1 -D -n -r "$rate" -c "$channels" "$@" "$out/$name.wav" synth "$seconds" $(sox_tones "$channels") vol 0.8
}
sx_pipe() { # like sx, written to standard output through a pipe (no seek back to fix sizes)
    local name=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    # shellcheck disable=SC2046
    sox -V1 -D -n -r "$rate" -c "$channels" "$@" -t wav - synth "$seconds" $(sox_tones "$channels") vol 0.8 \
        | cat >"$out/$name.wav"
}

ff() { # NAME RATE CHANNELS LAYOUT|- CODEC TARGET [MUXER OPTIONS...]; TARGET "-" streams through a pipe
    local name=$1 rate=$2 channels=$3 layout=$4 codec=$5 target=$6
    shift 6
    local source
    source="aevalsrc=exprs=$(ff_exprs "$channels"):s=$rate:d=0.1"
    [ "$layout" != - ] && source+=":c=$layout"
    local cmd=(ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$source" -c:a "$codec" -f wav "$@")
    if [ "$target" = - ]; then
        "${cmd[@]}" - | cat >"$out/$name.wav"
    else
        "${cmd[@]}" "$target"
    fi
}

# Overwrites LENGTH little-endian bytes at OFFSET of FILE with zeros.
zero_bytes() { # FILE OFFSET LENGTH
    dd if=/dev/zero of="$1" bs=1 seek="$2" count="$3" conv=notrunc status=none
}
# Byte offset of the first occurrence of a four-letter chunk id in FILE.
chunk_offset() { # FILE ID
    grep -obUa -m1 "$2" "$1" | head -n1 | cut -d: -f1
}

# sox: every sample format; sox writes the extensible header past 16 bits or 2 channels.
sx sox_u8_mono 8000 1 0.2 -b 8 -e unsigned-integer
sx sox_s16_stereo 44100 2 0.2 -b 16
sx sox_s24_stereo 48000 2 0.2 -b 24
sx sox_s32_stereo 48000 2 0.2 -b 32
sx sox_f32_stereo 96000 2 0.1 -b 32 -e floating-point
sx sox_f64_mono 48000 1 0.2 -b 64 -e floating-point
sx sox_s16_6ch 48000 6 0.1 -b 16
sx sox_s24_7ch 48000 7 0.1 -b 24
sx sox_s16_8ch 44100 8 0.1 -b 16
sx sox_f32_8ch 48000 8 0.1 -b 32 -e floating-point
sx sox_s24_64ch 8000 64 0.05 -b 24
sx sox_u8_64ch 8000 64 0.05 -b 8 -e unsigned-integer
# "wavpcm" keeps the plain header whatever the channel count.
sx sox_plain_s24_7ch 48000 7 0.1 -b 24 -t wavpcm
sx sox_plain_s16_8ch 48000 8 0.1 -b 16 -t wavpcm
sx sox_plain_s32_64ch 8000 64 0.05 -b 32 -t wavpcm
# Full scale both ways: the extreme codes of each integer format.
sox -V1 -D -n -r 8000 -c 1 -b 16 "$out/sox_s16_fullscale.wav" synth 0.05 square 100
sox -V1 -D -n -r 8000 -c 1 -b 24 "$out/sox_s24_fullscale.wav" synth 0.05 square 100
sox -V1 -D -n -r 8000 -c 1 -b 32 "$out/sox_s32_fullscale.wav" synth 0.05 square 100
sox -V1 -D -n -r 8000 -c 1 -b 8 -e unsigned-integer "$out/sox_u8_fullscale.wav" synth 0.05 square 100
# Streamed: sox cannot seek back, so its size fields stay near 2 GiB.
sx_pipe sox_pipe_s16_mono 48000 1 0.2 -b 16
sx_pipe sox_pipe_s24_stereo 48000 2 0.2 -b 24
sx_pipe sox_pipe_f32_6ch 48000 6 0.1 -b 32 -e floating-point
sx_pipe sox_pipe_s32_8ch 44100 8 0.1 -b 32

# ffmpeg: every sample format it writes to WAV.
ff ff_u8_mono 22050 1 mono pcm_u8 "$out/ff_u8_mono.wav"
ff ff_s16_stereo 44100 2 stereo pcm_s16le "$out/ff_s16_stereo.wav"
ff ff_s24_stereo 48000 2 stereo pcm_s24le "$out/ff_s24_stereo.wav"
ff ff_s32_stereo 48000 2 stereo pcm_s32le "$out/ff_s32_stereo.wav"
ff ff_f32_stereo 48000 2 stereo pcm_f32le "$out/ff_f32_stereo.wav"
ff ff_f64_stereo 48000 2 stereo pcm_f64le "$out/ff_f64_stereo.wav"
ff ff_f64_mono 44100 1 mono pcm_f64le "$out/ff_f64_mono.wav"
# Extensible headers with channel masks of common and odd layouts.
ff ff_s24_mono_mask 48000 1 mono pcm_s24le "$out/ff_s24_mono_mask.wav"
ff ff_s16_2.1 48000 3 2.1 pcm_s16le "$out/ff_s16_2.1.wav"
ff ff_s24_quad 48000 4 quad pcm_s24le "$out/ff_s24_quad.wav"
ff ff_s16_5.1 48000 6 5.1 pcm_s16le "$out/ff_s16_5.1.wav"
ff ff_s24_5.1side 48000 6 "5.1(side)" pcm_s24le "$out/ff_s24_5.1side.wav"
ff ff_f32_6.1 48000 7 6.1 pcm_f32le "$out/ff_f32_6.1.wav"
ff ff_s24_7.1 48000 8 7.1 pcm_s24le "$out/ff_s24_7.1.wav"
ff ff_s32_7.1wide 48000 8 "7.1(wide)" pcm_s32le "$out/ff_s32_7.1wide.wav"
ff ff_f64_octagonal 48000 8 octagonal pcm_f64le "$out/ff_f64_octagonal.wav"
ff ff_s16_hexadecagonal 48000 16 hexadecagonal pcm_s16le "$out/ff_s16_hexadecagonal.wav"
ff ff_s16_lfe_back 48000 2 "LFE+BC" pcm_s16le "$out/ff_s16_lfe_back.wav"
ff ff_s24_tops 48000 3 "TFL+TFR+TBC" pcm_s24le "$out/ff_s24_tops.wav"
# Channels past any named layout: no mask at all.
ff ff_s16_7ch 44100 7 - pcm_s16le "$out/ff_s16_7ch.wav"
ff ff_s24_64ch 8000 64 - pcm_s24le "$out/ff_s24_64ch.wav"
ff ff_f32_64ch 8000 64 - pcm_f32le "$out/ff_f32_64ch.wav"
# RF64: a ds64 chunk carries the sizes.
ff ff_rf64_s24_stereo 48000 2 stereo pcm_s24le "$out/ff_rf64_s24_stereo.wav" -rf64 always
ff ff_rf64_f64_5.1 48000 6 5.1 pcm_f64le "$out/ff_rf64_f64_5.1.wav" -rf64 always
ff ff_rf64_s16_mono 44100 1 mono pcm_s16le "$out/ff_rf64_s16_mono.wav" -rf64 always
# Streamed: RIFF and data sizes 0xFFFFFFFF; "auto" also reserves a JUNK chunk for a ds64.
ff ff_pipe_s16_mono 44100 1 mono pcm_s16le -
ff ff_pipe_s24_stereo 48000 2 stereo pcm_s24le -
ff ff_pipe_f32_7.1 48000 8 7.1 pcm_f32le -
ff ff_pipe_f64_stereo 48000 2 stereo pcm_f64le -
ff ff_pipe_auto_s16_stereo 48000 2 stereo pcm_s16le - -rf64 auto
# A streamed RF64 leaves its ds64 sizes at 0; sox cannot read it, so its seekable twin is the reference.
ff ff_pipe_rf64_s24_stereo 48000 2 stereo pcm_s24le - -rf64 always
ff ff_pipe_rf64_s24_stereo 48000 2 stereo pcm_s24le "$out/ref/ff_pipe_rf64_s24_stereo.wav" -rf64 always
ff ff_pipe_rf64_f32_5.1 48000 6 5.1 pcm_f32le - -rf64 always
ff ff_pipe_rf64_f32_5.1 48000 6 5.1 pcm_f32le "$out/ref/ff_pipe_rf64_f32_5.1.wav" -rf64 always

# BW64 is RF64 under another name; neither tool writes that name, so rename an RF64 file.
for name in ff_rf64_s24_stereo ff_rf64_f64_5.1; do
    bw="$out/bw64${name#ff_rf64}.wav"
    cp "$out/$name.wav" "$bw"
    printf 'BW64' | dd of="$bw" bs=1 conv=notrunc status=none
    cp "$out/$name.wav" "$out/ref/$(basename "$bw")"
done
# Writers that never come back to fill in sizes leave them 0.
for name in ff_s16_stereo sox_s24_stereo ff_f32_stereo; do
    zeroed="$out/zero_sizes_$name.wav"
    cp "$out/$name.wav" "$zeroed"
    zero_bytes "$zeroed" 4 4
    zero_bytes "$zeroed" $(($(chunk_offset "$zeroed" data) + 4)) 4
    cp "$out/$name.wav" "$out/ref/zero_sizes_$name.wav"
done
# A stream cut off mid-frame: whole frames count, the partial one is dropped.
cut="$out/sox_pipe_s24_stereo_cut.wav"
head -c $(($(stat -c %s "$out/sox_pipe_s24_stereo.wav") - 4)) "$out/sox_pipe_s24_stereo.wav" >"$cut"

echo "make_wav_corpus: $(find "$out" -maxdepth 1 -name '*.wav' | wc -l) files in $out"
