#!/bin/sh
# Generates small audio fixtures, one per format the library reads, into the folder $1.
# Every tone is a 1 kHz sine at amplitude 0.1 on both channels (about -20 LUFS), 44.1 kHz
# stereo (Opus: 48 kHz), 3 seconds long. Prints one line per format: "<format>\t<file name>".
# Used by the C++ audio tests and by the end-to-end check of what the web view can play.
set -eu
out=${1:?usage: make_fixtures.sh OUTPUT-FOLDER}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
tone() { # tone RATE
    echo "aevalsrc=0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t):s=$1:d=3"
}

ff -f lavfi -i "$(tone 44100)" -c:a libmp3lame -b:a 192k tone.mp3
ff -f lavfi -i "$(tone 44100)" -c:a aac -b:a 160k tone_aac.m4a
ff -f lavfi -i "$(tone 44100)" -c:a alac tone_alac.m4a
ff -f lavfi -i "$(tone 44100)" -c:a aac -b:a 160k -f adts tone.aac
ff -f lavfi -i "$(tone 44100)" -c:a pcm_s16le tone_s16.wav
ff -f lavfi -i "$(tone 44100)" -c:a pcm_s24le tone_s24.wav
ff -f lavfi -i "$(tone 44100)" -c:a pcm_f32le tone_f32.wav
ff -f lavfi -i "$(tone 44100)" -c:a libvorbis -q:a 5 tone_vorbis.ogg
sox -n -r 44100 -c 2 tone_vorbis_sox.ogg synth 3 sine 1000 vol 0.1
ff -f lavfi -i "$(tone 48000)" -c:a libopus -b:a 128k tone_opus.ogg
ff -f lavfi -i "$(tone 44100)" -c:a flac -sample_fmt s16 tone.flac
ff -f lavfi -i "$(tone 44100)" -c:a pcm_s16be tone.aif
ff -f lavfi -i "$(tone 44100)" -c:a pcm_s16be -f aiff tone.aiff
ff -f lavfi -i "$(tone 44100)" -c:a pcm_s16le -f caf tone_pcm.caf

printf 'mp3\ttone.mp3\n'
printf 'm4a-aac\ttone_aac.m4a\n'
printf 'm4a-alac\ttone_alac.m4a\n'
printf 'aac\ttone.aac\n'
printf 'wav-16\ttone_s16.wav\n'
printf 'wav-24\ttone_s24.wav\n'
printf 'wav-float\ttone_f32.wav\n'
printf 'ogg-vorbis\ttone_vorbis.ogg\n'
printf 'ogg-vorbis-sox\ttone_vorbis_sox.ogg\n'
printf 'ogg-opus\ttone_opus.ogg\n'
printf 'flac\ttone.flac\n'
printf 'aif\ttone.aif\n'
printf 'aiff\ttone.aiff\n'
printf 'caf\ttone_pcm.caf\n'
