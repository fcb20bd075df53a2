// A part of the interface whose code loads the first time it is shown (the editor, the PDF
// viewer, research, reports): the main script stays small, and the window starts and sits at
// home without them. The part's code comes from the interface's own files, so a failed load is
// rare; it is said in place, with a way to try again.

import { RefreshCw } from "lucide-react";
import { Component, lazy, Suspense, useState, type ComponentType, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "./Button";
import { failed, useSay } from "./said";
import { Alert } from "./surfaces";

/** What a part shows while its code loads. */
export function PartLoading() {
  const { t } = useTranslation();
  return (
    <p className="py-10 text-center text-slate-500" role="status" data-part-loading="">
      {t("common.loading")}
    </p>
  );
}

function LoadFailed({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  const { t } = useTranslation();
  const say = useSay();
  return (
    <div className="mx-auto max-w-5xl p-6" data-part-failed="">
      <Alert kind="error">{say(failed(error))}</Alert>
      <Button className="mt-4" variant="secondary" onClick={onRetry}>
        <RefreshCw className="size-4" aria-hidden="true" />
        {t("common.retry")}
      </Button>
    </div>
  );
}

class LoadBoundary extends Component<{ onRetry: () => void; children: ReactNode }, { error: unknown }> {
  state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? new Error("the part did not load") };
  }

  render() {
    if (this.state.error !== null) {
      return <LoadFailed error={this.state.error} onRetry={this.props.onRetry} />;
    }
    return this.props.children;
  }
}

/**
 * A component that loads `load`'s component on first render and shows `loading` meanwhile (by
 * default `PartLoading`; a dialog shows itself at once, loading). A load that failed is tried
 * again only when asked (the retry button), with a fresh import.
 */
export function lazyPart<P extends object>(
  load: () => Promise<ComponentType<P>>,
  loading: (props: P) => ReactNode = () => <PartLoading />,
): (props: P) => ReactNode {
  const make = () => lazy(async () => ({ default: await load() }));
  let Loaded = make();
  function LazyPart(props: P) {
    const [attempt, setAttempt] = useState(0);
    const retry = () => {
      Loaded = make();
      setAttempt((n) => n + 1);
    };
    const Part = Loaded as unknown as ComponentType<P>;
    return (
      <LoadBoundary key={attempt} onRetry={retry}>
        <Suspense fallback={loading(props)}>
          <Part {...props} />
        </Suspense>
      </LoadBoundary>
    );
  }
  return LazyPart;
}
