#!/usr/bin/env bash
# Writes the components list of the Windows program from what its build
# used: the COMPONENTS file scripts/build-windows-deps.sh leaves in its
# prefix (library, Debian source package, version built, version of the
# Linux program's library) and the Debian copyright file of each, which it
# copied to share/licenses/<name>/copyright. Two files:
#   <out>/COMPONENTS.txt        for people
#   <out>/components.spdx.json  SPDX 2.3, for scanners
# A library's licence is the one its Debian copyright file gives for a file
# of the library's own code, written as an SPDX identifier where one
# exists; where that file is not machine-readable (GCC's), the list says
# to read it.
#
# Usage: scripts/components.sh <prefix> <out folder> <kromadot version> <name of the zip>
# SOURCE_DATE_EPOCH, when set, is the document's creation time.
set -euo pipefail
prefix=$1 out=$2 version=$3 zipname=$4
[[ -s $prefix/COMPONENTS ]] || { echo "components: no $prefix/COMPONENTS (scripts/build-windows-deps.sh)" >&2; exit 1; }

# A file of the library's own code in each source package: its licence is
# the library's, as the Debian copyright file gives it for that file (the
# last "Files:" stanza whose patterns match it, as that format has it).
declare -A library_file=(
  [libspng]=spng/spng.c [giflib]=dgif_lib.c [libjpeg-turbo]=jdapimin.c [libwebp]=src/dec/vp8_dec.c
  [xz-utils]=src/liblzma/common/common.c [lerc]=src/LercLib/Lerc.cpp [libdeflate]=lib/deflate_decompress.c
  [tiff]=libtiff/tif_dir.c [imath]=src/Imath/ImathVec.h [openexr]=src/lib/OpenEXR/ImfHeader.cpp
  [libz-mingw-w64]=inflate.c [tomlplusplus]=include/toml++/toml.h [qoi]=qoi.h
  [mingw-w64]=mingw-w64-crt/crt/crtexe.c
)

# licence_of <copyright file> <file>: the short licence name, or nothing
# when the copyright file is not in the machine-readable format.
licence_of() {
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
        for (k = 1; k <= n; k++) if (file ~ glob_to_regex(list[k])) found = licence
      }
      patterns = ""; licence = ""; field = ""
    }
    NR == 1 && !/^Format:/ { exit }
    /^[ \t]*$/ { close_stanza(); next }
    /^Files:/ { field = "files"; sub(/^Files:[ \t]*/, ""); patterns = $0; next }
    /^License:/ { field = "licence"; sub(/^License:[ \t]*/, ""); if (licence == "") licence = $0; next }
    /^[^ \t]/ { field = ""; next }
    field == "files" { patterns = patterns " " $0 }
    END { close_stanza(); if (found != "") print found }
  ' "$1" | sed 's/[[:space:]]*$//'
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
      *) expr=LicenseRef-Debian-$(tr -c 'A-Za-z0-9.\n-' '-' <<<"$word") ;;
    esac
    out+=$expr
  done
  [[ $out == *" "* ]] && out="($out)"
  echo "$out"
}

# licence <source package> <copyright file>: the Debian short name, or
# nothing.
licence() {
  [[ -n ${library_file[$1]:-} ]] || return 0
  licence_of "$2" "${library_file[$1]}"
}

# The upstream version in a Debian version: no epoch, no Debian revision,
# no repacking suffix (+dfsg, +ds).
upstream_of() {
  local v=${1#*:}
  [[ $v == *-* ]] && v=${v%-*}
  v=${v%%+dfsg*}
  v=${v%%+ds*}
  v=${v%%.dfsg*}
  echo "$v"
}

purl_version() {  # a Debian version as a package URL has it
  local v=${1//+/%2B}
  echo "${v//:/%3A}"
}

json() {  # a JSON string
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}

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
  echo "Licence texts: the licenses folder."
  echo
  printf '%-18s %-12s %-16s %-28s %-26s %s\n' library upstream "Debian source" "Debian version" Linux licence
  while IFS=$'\t' read -r name src ver linux folder; do
    l=$(licence "$src" "$prefix/share/licenses/$folder/copyright")
    printf '%-18s %-12s %-16s %-28s %-26s %s\n' "$name" "$(upstream_of "$ver")" "$src" "$ver" "$linux" \
      "${l:-see licenses/$folder/copyright}"
  done <"$prefix/COMPONENTS"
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
  while IFS=$'\t' read -r name src ver linux folder; do
    n=$((n + 1))
    licence=$(licence "$src" "$prefix/share/licenses/$folder/copyright")
    licence=$([[ -n $licence ]] && spdx_name "$licence" || echo NOASSERTION)
    printf ',\n    {\n      "SPDXID": "SPDXRef-component-%d",\n      "name": %s,\n' "$n" "$(json "$name")"
    printf '      "versionInfo": %s,\n' "$(json "$(upstream_of "$ver")")"
    printf '      "supplier": "Organization: Debian",\n'
    printf '      "downloadLocation": %s,\n' "$(json "https://snapshot.debian.org/package/$src/$ver/")"
    printf '      "filesAnalyzed": false,\n'
    printf '      "licenseConcluded": "NOASSERTION",\n      "licenseDeclared": %s,\n' "$(json "$licence")"
    printf '      "copyrightText": "NOASSERTION",\n'
    printf '      "sourceInfo": %s,\n' "$(json "built from Debian source package $src $ver (Linux: $linux)")"
    printf '      "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": %s}]\n' \
      "$(json "pkg:deb/debian/$src@$(purl_version "$ver")?arch=source")"
    printf '    }'
  done <"$prefix/COMPONENTS"
  printf '\n  ],\n  "relationships": [\n'
  printf '    {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": "SPDXRef-kromadot"}'
  for ((i = 1; i <= n; i++)); do
    printf ',\n    {"spdxElementId": "SPDXRef-kromadot", "relationshipType": "CONTAINS", "relatedSpdxElement": "SPDXRef-component-%d"}' "$i"
  done
  printf '\n  ]\n}\n'
} >"$spdx"
