# The test cases that start programs (or children) as other users, from the
# tests' sources: a case whose body holds the marker comment "// other-users",
# or whose fixture (or a fixture it derives from) holds it. Prints one line per
# marked case, "Suite.Name"; and "unmarked Suite.Name file" for a case whose
# body switches to another user without the marker (a fixture that switches
# without it: "unmarked Fixture file").
function flushcase() {
  if (cname != "") { csuite[cname] = csuiteof; cmark[cname] = cmarked; csw[cname] = cswitch; cfile[cname] = FILENAME }
  cname = ""; cmarked = 0; cswitch = 0
}
function marked(s, d) { for (d = 0; s != "" && d < 10; d++) { if (fmark[s]) return 1; s = parent[s] } return 0 }
/^(class|struct) [A-Za-z0-9_]+ *: *public / {
  flushcase(); fname = $2; p = $0; sub(/^[^:]*: *public +/, "", p); sub(/[ ,{].*/, "", p); parent[fname] = p; ffile[fname] = FILENAME; next
}
/^(TEST|TEST_F|TEST_P)\(/ {
  flushcase(); fname = ""
  s = $0; sub(/^[A-Z_]+\( */, "", s); split(s, a, /[ ,)]+/); cname = a[1] "." a[2]; csuiteof = a[1]; next
}
/^}/ { flushcase(); next }
/^};/ { fname = ""; next }
/\/\/ other-users/ { if (cname != "") cmarked = 1; else if (fname != "") fmark[fname] = 1 }
/setuid\(|AsUser\(|asUser\(|startAs\(|PlantLinkAs\(|--reuid/ {
  if (cname != "") cswitch = 1; else if (fname != "") fsw[fname] = 1
}
END {
  flushcase()
  for (c in cmark) {
    m = cmark[c] || marked(csuite[c])
    if (m) print c; else if (csw[c]) print "unmarked " c " " cfile[c]
    if (m) used[csuite[c]] = 1
  }
  for (f in fsw) if (!fmark[f] && !used[f]) print "unmarked " f " " ffile[f]
}
