# Run by cpack after the files are staged and before the DEB generator runs
# dpkg-shlibdeps in the staging folder. dpkg-shlibdeps reads
# debian/shlibs.local of its working folder before any symbols file, and the
# generator removes that debian/ folder afterwards, so nothing of it reaches
# the package.
#
# libcurl: the options CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR
# of the certificate request need 7.85.0 (an older libcurl refuses them).
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/debian/shlibs.local"
  "libcurl 4 libcurl4 (>= 7.85.0)\n")
