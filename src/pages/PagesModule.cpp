// Shell and account pages.
