#pragma once

// Placeholder until the FEC pipeline builder lands.
