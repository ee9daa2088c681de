// The time to an accurate outlet by each scheme (BM_ToAccuracy) and the
// study behind the default scheme and stage count (--accuracy-study).
#pragma once

int accuracy_study();
