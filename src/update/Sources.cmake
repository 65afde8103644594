target_sources(varnel_core PRIVATE
    update/UsageStatistics.cpp)
