#!/usr/bin/env bash
# Renders the button images, logos and application icon from the SVG sources here.
# Needs rsvg-convert (librsvg2-bin) and, for the Windows icon, ImageMagick's convert.
# The output is stored in the repository; run this after changing a source.
set -euo pipefail

art=$(cd "$(dirname "$0")" && pwd)
qml="$art/../qml"
images="$qml/images"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$images"

# Palette per image prefix:
#   mark  hover  accent  ink-on-accent  slash  end  end-hover  end-pressed  hover-radius  end-shape
declare -A palette=(
    [zoom]="#d9d9d9 #3a3a3a #2d8cff #ffffff #ff5c5c #e02d2d #f24b4b #b81f1f 16 end_zoom"
    [msteams]="#ffffff #3b3a39 #7f85f5 #ffffff #f1707b #c4314b #d6455f #a3263c 12 end_teams"
    [google]="#3c4043 #e8eaed #1a73e8 #ffffff #d93025 #ea4335 #d33426 #b31412 42 end_pill"
    [webex_light]="#2b2b2b #d3d3d3 #0a78e0 #ffffff #d93829 #e5322d #c72a25 #a6221e 42 end_pill"
    [webex_dark]="#f2f2f2 #404040 #5aaeff #101010 #ff6b5b #e5322d #f24d48 #b8231f 42 end_pill"
)

# fill TEMPLATE OUT.svg KEY=VALUE...: replaces {KEY} tokens.
fill() {
    local template=$1 out=$2; shift 2
    local script=()
    for pair in "$@"; do
        script+=(-e "s|{${pair%%=*}}|${pair#*=}|g")
    done
    sed "${script[@]}" "$art/buttons/$template.svg" > "$out"
    if grep -q '{[A-Z_]*}' "$out"; then
        echo "unfilled token in $out" >&2
        exit 1
    fi
}

render() { # SVG PNG WIDTH HEIGHT
    rsvg-convert --width "$3" --height "$4" --format png --output "$2" "$1"
}

for prefix in "${!palette[@]}"; do
    read -r mark hover accent ink slash end endHover endPressed radius endShape <<< "${palette[$prefix]}"
    for state in plain highlighted active active_highlighted; do
        suffix=""
        [ "$state" != plain ] && suffix="_$state"
        hoverOpacity=0
        [[ "$state" == *highlighted ]] && hoverOpacity=1
        if [[ "$state" == active* ]]; then
            glyph=(FILL="$accent" FILL_OPACITY=1 STROKE="$accent" MARK="$ink")
        else
            glyph=(FILL="$mark" FILL_OPACITY=0 STROKE="$mark" MARK="$mark")
        fi
        common=(RADIUS="$radius" HOVER="$hover" HOVER_OPACITY="$hoverOpacity" SLASH="$slash")
        for button in cc chat fullscreen; do
            fill $button "$work/x.svg" "${common[@]}" "${glyph[@]}"
            render "$work/x.svg" "$images/${prefix}_${button}${suffix}.png" 102 102
        done
        # The speaker has no active state: plain and highlighted only.
        if [[ "$state" != active* ]]; then
            for button in muted unmuted; do
                fill $button "$work/x.svg" "${common[@]}" "${glyph[@]}"
                render "$work/x.svg" "$images/${prefix}_${button}${suffix}.png" 102 102
            done
        fi
    done
    case $endShape in
        end_zoom) endSize=(120 102) ;;
        end_teams) endSize=(220 102) ;;
        *) endSize=(102 102) ;;
    esac
    for state in plain highlighted pressed; do
        colour=$end suffix=""
        [ "$state" = highlighted ] && colour=$endHover suffix=_highlighted
        [ "$state" = pressed ] && colour=$endPressed suffix=_pressed
        fill "$endShape" "$work/x.svg" END="$colour"
        render "$work/x.svg" "$images/${prefix}_end${suffix}.png" "${endSize[@]}"
    done
done

render "$art/logos/tamso_logo.svg" "$images/tamso_logo.png" 832 348
render "$art/logos/customer_logo.svg" "$images/customer_logo.png" 832 348
render "$art/logos/customer_logo_small.svg" "$images/customer_logo_small.png" 150 90
render "$art/logos/customer_logo_small_dark.svg" "$images/customer_logo_small_dark.png" 150 90

sizes=(16 32 48 64 128 256)
for size in "${sizes[@]}"; do
    render "$qml/tamso.svg" "$qml/tamso_$size.png" "$size" "$size"
done
# Prefer ImageMagick itself over any wrapper earlier on PATH.
magick=$(command -v /usr/bin/convert || command -v convert || true)
if [ -n "$magick" ]; then
    pngs=()
    for size in "${sizes[@]}"; do pngs+=("$qml/tamso_$size.png"); done
    "$magick" "${pngs[@]}" "$qml/tamso.ico"
else
    echo "ImageMagick's convert not found: tamso.ico left as it was" >&2
fi
