# Build-time settings of the product. Nothing is read from the environment at
# run time; front ends and tests may hand the core another server base.
set(VARNEL_FIRMWARE_SERVER_BASE "https://firmware.varnel.example/"
    CACHE STRING "Base address of the firmware server (absolute, ends with /)")
set(VARNEL_WEBSITE_BASE "https://www.varnel.example/"
    CACHE STRING "Base address of the maker's web site (absolute, ends with /)")
# The statistics access pair identifies this tool to the firmware server. The
# defaults are placeholders of the right form (28 letters and digits each).
set(VARNEL_STATS_ACCESS_NAME "k7Qx2Lm9Pz4Rt8Vw3Ny6Bc1Hd5Jf"
    CACHE STRING "Name of the statistics access parameter (28 letters and digits)")
set(VARNEL_STATS_ACCESS_VALUE "T3uW8yE1rQ6oP9aS2dF5gH7jK4lZ"
    CACHE STRING "Value of the statistics access parameter (28 letters and digits)")
