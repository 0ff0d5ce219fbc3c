#!/usr/bin/env bash
# Writes the components list of the Windows program from what its build
# used: the COMPONENTS file scripts/build-windows-deps.sh leaves in its
# prefix (library, Debian source package, version built, version of the
# Linux program's library, licence folder, upstream version) and the Debian
# copyright file of each, which it
# copied to share/licenses/<name>/copyright. Two files:
#   <out>/COMPONENTS.txt        for people
#   <out>/components.spdx.json  SPDX 2.3, for scanners
# A library's licence is the one its Debian copyright file gives for the
# files of the library's own code (see library_files and known_licence
# below), as an SPDX expression; a Debian licence name with no SPDX
# identifier becomes a LicenseRef-Debian-<name>, which the SPDX document
# defines with its text. Both files give the same licences.
#
# Usage: scripts/components.sh <prefix> <out folder> <kromadot version> <name of the zip>
# SOURCE_DATE_EPOCH, when set, is the document's creation time.
set -euo pipefail
prefix=$1 out=$2 version=$3 zipname=$4
[[ -s $prefix/COMPONENTS ]] || { echo "components: no $prefix/COMPONENTS (scripts/build-windows-deps.sh)" >&2; exit 1; }

# The files whose licences, together, are a library's licence: one file of
# each part of the library's code with a licence of its own. Each file's
# licence is the one the Debian copyright file gives for it (the last
# "Files:" stanza whose patterns match it, as that format has it); the
# library's is all of them (AND).
#  - libjpeg-turbo: its LICENSE.md puts the libjpeg code under IJG's licence
#    (jdapimin.c), the SIMD code that this build compiles in under zlib's
#    (simd/x86_64/jsimd.c) and the build system, which wrote the library's
#    configuration headers, under the 3-clause BSD licence
#    (cmakescripts/GNUInstallDirs.cmake).
#  - The MinGW-w64 runtime: the start-up code (crt/, public domain), the
#    C99 functions of libmingwex (ZPL-2.1), its number conversions (gdtoa,
#    Lucent's licence) and winpthreads (MIT).
declare -A library_files=(
  [libspng]=spng/spng.c [giflib]=dgif_lib.c
  [libjpeg-turbo]="jdapimin.c simd/x86_64/jsimd.c cmakescripts/GNUInstallDirs.cmake"
  [xz-utils]=src/liblzma/common/common.c [libzstd]=lib/decompress/zstd_decompress.c
  [lerc]=src/LercLib/Lerc.cpp [libdeflate]=lib/deflate_decompress.c
  [tiff]=libtiff/tif_dir.c [openexr]=src/lib/OpenEXR/ImfHeader.cpp
  [libz-mingw-w64]=inflate.c [tomlplusplus]=include/toml++/toml.h [qoi]=qoi.h
  [mingw-w64]="mingw-w64-crt/crt/crtexe.c mingw-w64-crt/math/sqrt.c mingw-w64-crt/gdtoa/strtodg.c mingw-w64-libraries/winpthreads/src/thread.c"
)
# Libraries whose Debian copyright file is not machine-readable (libwebp's,
# GCC's) or names its licence by a name of its own (Imath's "imath"): the
# SPDX expression, and a sentence of that licence which the copyright file
# must hold, so that a changed file stops the list instead of mislabelling
# the library.
declare -A known_licence=(
  [libwebp]="BSD-3-Clause|Neither the name of Google nor the names of its contributors"
  [imath]="BSD-3-Clause|Neither the name of Industrial Light & Magic nor the names of"
  [gcc-mingw-w64]="GPL-3.0-or-later WITH GCC-exception-3.1|GNU General Public License (v3 or later) with version 3.1 of the GCC"
)

# licence_of <copyright file> <file>: the short licence name, or nothing
# when the copyright file is not in the machine-readable format.
licence_of() {
  licence_stanza "$@" | head -n 1
}

# licence_stanza <copyright file> <file>: the short licence name the file
# has, then the licence's text (the lines after "License:" in the stanza
# that gives it, or else in a stand-alone "License:" paragraph of that
# name, without their leading space; "." lines are empty lines).
licence_stanza() {
  awk -v file="$2" '
    function glob_to_regex(g,   r, i, c) {
      r = "^"
      for (i = 1; i <= length(g); i++) {
        c = substr(g, i, 1)
        if (c == "*") r = r ".*"
        else if (c == "?") r = r "."
        else if (c ~ /[][.^$+(){}|\\]/) r = r "\\" c
        else r = r c
      }
      return r "$"
    }
    function close_stanza() {
      if (patterns != "" && licence != "") {
        n = split(patterns, list, " ")
        for (k = 1; k <= n; k++) if (file ~ glob_to_regex(list[k])) { found = licence; found_text = text }
      } else if (patterns == "" && licence != "" && text != "" && !(licence in standalone)) {
        standalone[licence] = text
      }
      patterns = ""; licence = ""; text = ""; field = ""
    }
    NR == 1 && !/^Format:/ { exit }
    /^[ \t]*$/ { close_stanza(); next }
    /^Files:/ { field = "files"; sub(/^Files:[ \t]*/, ""); patterns = $0; next }
    /^License:/ { field = "licence"; sub(/^License:[ \t]*/, ""); sub(/[ \t]*$/, ""); if (licence == "") licence = $0; next }
    /^[^ \t]/ { field = ""; next }
    field == "files" { patterns = patterns " " $0 }
    field == "licence" { line = $0; sub(/^[ \t]/, "", line); if (line == ".") line = ""; text = text line "\n" }
    END {
      close_stanza()
      if (found == "") exit
      if (found_text == "" && (found in standalone)) found_text = standalone[found]
      printf "%s\n%s", found, found_text
    }
  ' "$1"
}

# One Debian licence name as an SPDX expression.
spdx_name() {
  local name=$1 word out="" expr
  # "BSD-3-clause or GPL-2": each alternative on its own.
  for word in $name; do
    case ${word,,} in
      or) out+=" OR " ; continue ;;
      and) out+=" AND " ; continue ;;
    esac
    case ${word,,} in
      expat | mit) expr=MIT ;;
      zlib) expr=Zlib ;;
      bsd-2-clause) expr=BSD-2-Clause ;;
      bsd-3-clause) expr=BSD-3-Clause ;;
      apache-2.0) expr=Apache-2.0 ;;
      gpl-2) expr=GPL-2.0-only ;;
      gpl-2+) expr=GPL-2.0-or-later ;;
      gpl-3+) expr=GPL-3.0-or-later ;;
      lgpl-2.1+) expr=LGPL-2.1-or-later ;;
      libpng-2.0) expr=libpng-2.0 ;;
      ijg | bsd-by-lc-ne) expr=IJG ;;
      hylafax | libtiff) expr=libtiff ;;
      zpl-2.1) expr=ZPL-2.1 ;;
      0bsd) expr=0BSD ;;
      *) expr=$(licence_ref "$word") ;;
    esac
    out+=$expr
  done
  [[ $out == *" "* ]] && out="($out)"
  echo "$out"
}

# The SPDX reference of a Debian licence name that has no SPDX identifier.
licence_ref() { echo "LicenseRef-Debian-$(tr -c 'A-Za-z0-9.\n-' '-' <<<"$1")"; }

# licence <source package> <copyright file>: the library's SPDX expression
# (see above); fails with a message when it cannot be told.
licence() {
  local src=$1 copyright=$2 known f name expr parts=()
  if [[ -n ${known_licence[$src]:-} ]]; then
    known=${known_licence[$src]}
    if ! grep -qF "${known#*|}" "$copyright"; then
      echo "components: $copyright no longer says \"${known#*|}\"; check the licence of $src" >&2
      return 1
    fi
    echo "${known%%|*}"
    return 0
  fi
  [[ -n ${library_files[$src]:-} ]] || { echo "components: no file of $src is named for its licence" >&2; return 1; }
  for f in ${library_files[$src]}; do
    name=$(licence_of "$copyright" "$f")
    [[ -n $name ]] || { echo "components: $copyright gives no licence for $f" >&2; return 1; }
    expr=$(spdx_name "$name")
    [[ " ${parts[*]} " == *" $expr "* ]] || parts+=("$expr")
  done
  # One part alone needs no parentheses.
  ((${#parts[@]} == 1)) && parts[0]=$(sed 's/^(\(.*\))$/\1/' <<<"${parts[0]}")
  local IFS=$'\n'
  sed ':a; N; s/\n/ AND /; ta' <<<"${parts[*]}"
}

# Each LicenseRef- the licences use, with the Debian licence name it stands
# for and the copyright file and file that give its text: filled by
# note_licence_refs.
declare -A ref_name ref_copyright ref_file ref_folder
note_licence_refs() {  # note_licence_refs <source package> <copyright file> <licence folder>
  local src=$1 copyright=$2 folder=$3 f name word ref
  [[ -n ${known_licence[$src]:-} ]] && return 0
  for f in ${library_files[$src]}; do
    name=$(licence_of "$copyright" "$f")
    for word in $name; do
      [[ $(spdx_name "$word") == LicenseRef-* ]] || continue
      ref=$(licence_ref "$word")
      [[ -n ${ref_name[$ref]:-} ]] && continue
      ref_name[$ref]=$word ref_copyright[$ref]=$copyright ref_file[$ref]=$f ref_folder[$ref]=$folder
    done
  done
}

purl_version() {  # a Debian version as a package URL has it
  local v=${1//+/%2B}
  echo "${v//:/%3A}"
}

json() {  # a JSON string
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//$'\n'/\\n}
  s=${s//$'\t'/\\t}
  s=${s//$'\r'/\\r}
  printf '"%s"' "$s"
}

# Each library's licence, once (a licence that cannot be told stops here).
declare -A licence_of_row
while IFS=$'\t' read -r name src ver linux folder upstream; do
  licence_of_row[$name]=$(licence "$src" "$prefix/share/licenses/$folder/copyright") || exit 1
  note_licence_refs "$src" "$prefix/share/licenses/$folder/copyright" "$folder"
done <"$prefix/COMPONENTS"

mkdir -p "$out"
created=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%Y-%m-%dT%H:%M:%SZ)
txt=$out/COMPONENTS.txt
{
  echo "kromadot $version for Windows: the libraries in kromadot.exe"
  echo
  echo "Each was built from the Debian source package named, Debian's patches"
  echo "applied, or (runtime libraries and header-only libraries) taken from"
  echo "Debian's package of that source. \"Linux\" is the version of the same"
  echo "library that kromadot's Linux package uses (- where it has none)."
  echo "Licences are SPDX expressions (components.spdx.json describes the"
  echo "LicenseRef- ones); their texts are in the licenses folder."
  echo
  {
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' library upstream "Debian source" "Debian version" Linux licence
    while IFS=$'\t' read -r name src ver linux folder upstream; do
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$upstream" "$src" "$ver" "$linux" "${licence_of_row[$name]}"
    done <"$prefix/COMPONENTS"
  } | awk -F '\t' '
    # Each column as wide as its widest entry, two spaces apart.
    { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } fields = NF }
    END {
      for (r = 1; r <= NR; r++) {
        line = ""
        for (i = 1; i < fields; i++) line = line sprintf("%-" width[i] "s  ", cell[r, i])
        print line cell[r, fields]
      }
    }'
} >"$txt"

spdx=$out/components.spdx.json
# The namespace must be unique per document; the document's own content
# names it, so that the same build gives the same bytes.
digest=$(sha256sum "$prefix/COMPONENTS" | cut -c1-32)
{
  printf '{\n'
  printf '  "spdxVersion": "SPDX-2.3",\n  "dataLicense": "CC0-1.0",\n  "SPDXID": "SPDXRef-DOCUMENT",\n'
  printf '  "name": %s,\n' "$(json "$zipname")"
  printf '  "documentNamespace": %s,\n' "$(json "https://kromadot.invalid/spdx/$zipname-$digest")"
  printf '  "creationInfo": {\n    "created": "%s",\n    "creators": ["Tool: kromadot scripts/components.sh"]\n  },\n' "$created"
  printf '  "documentDescribes": ["SPDXRef-kromadot"],\n'
  printf '  "packages": [\n'
  printf '    {\n      "SPDXID": "SPDXRef-kromadot",\n      "name": "kromadot.exe",\n      "versionInfo": %s,\n' "$(json "$version")"
  printf '      "downloadLocation": "NOASSERTION",\n      "filesAnalyzed": false,\n'
  printf '      "licenseConcluded": "MIT",\n      "licenseDeclared": "MIT",\n      "copyrightText": "Copyright (c) The kromadot developers"\n    }'
  n=0
  while IFS=$'\t' read -r name src ver linux folder upstream; do
    n=$((n + 1))
    licence=${licence_of_row[$name]}
    printf ',\n    {\n      "SPDXID": "SPDXRef-component-%d",\n      "name": %s,\n' "$n" "$(json "$name")"
    printf '      "versionInfo": %s,\n' "$(json "$upstream")"
    printf '      "supplier": "Organization: Debian",\n'
    printf '      "downloadLocation": %s,\n' "$(json "https://snapshot.debian.org/package/$src/$ver/")"
    printf '      "filesAnalyzed": false,\n'
    printf '      "licenseConcluded": %s,\n      "licenseDeclared": %s,\n' "$(json "$licence")" "$(json "$licence")"
    printf '      "copyrightText": "NOASSERTION",\n'
    printf '      "sourceInfo": %s,\n' "$(json "built from Debian source package $src $ver (Linux: $linux); licence from licenses/$folder/copyright")"
    printf '      "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": %s}]\n' \
      "$(json "pkg:deb/debian/$src@$(purl_version "$ver")?arch=source")"
    printf '    }'
  done <"$prefix/COMPONENTS"
  printf '\n  ],\n'
  # Each LicenseRef- with its text as the Debian copyright file gives it, or
  # where the file gives none, where to read what it says.
  printf '  "hasExtractedLicensingInfos": ['
  first=1
  for ref in $(printf '%s\n' "${!ref_name[@]}" | LC_ALL=C sort); do
    text=$(licence_stanza "${ref_copyright[$ref]}" "${ref_file[$ref]}" | tail -n +2)
    comment="The licence Debian's copyright file (licenses/${ref_folder[$ref]}/copyright) calls \"${ref_name[$ref]}\"."
    if [[ -z ${text//[[:space:]]/} ]]; then
      text="Debian's copyright file licenses/${ref_folder[$ref]}/copyright names the files under \"${ref_name[$ref]}\" with no further text; see that file."
    fi
    ((first)) || printf ','
    first=0
    printf '\n    {\n      "licenseId": %s,\n      "name": %s,\n      "extractedText": %s,\n      "comment": %s\n    }' \
      "$(json "$ref")" "$(json "${ref_name[$ref]}")" "$(json "$text")" "$(json "$comment")"
  done
  printf '\n  ],\n  "relationships": [\n'
  printf '    {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": "SPDXRef-kromadot"}'
  for ((i = 1; i <= n; i++)); do
    printf ',\n    {"spdxElementId": "SPDXRef-kromadot", "relationshipType": "CONTAINS", "relatedSpdxElement": "SPDXRef-component-%d"}' "$i"
  done
  printf '\n  ]\n}\n'
} >"$spdx"
