"""Names of the companion apps the simulated phone knows."""

LAUNCHER = "com.quendar.launcher"
HELPER = "com.quendar.accountsim"
GOOGLE_OWNER = "com.google.android.gms"
