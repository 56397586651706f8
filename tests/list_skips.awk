# Prints why each skipped case of a ctest log (Testing/Temporary/LastTest.log)
# was skipped, which ctest's own summary leaves out: GoogleTest cases (the
# line after "NAME: Skipped" is the reason) and the scripts that exit 77
# after printing "SKIPPED: reason".
/^[0-9]+\/[0-9]+ Testing: / { test = $3 }
/^\[ RUN      \] / { name = $4 }
/: Skipped$/ { if ((getline reason) > 0) print "skipped: " name ": " reason }
/^SKIPPED: / { sub(/^SKIPPED: /, ""); print "skipped: " test ": " $0 }
