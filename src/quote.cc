// Placeholder until the unit lands.
