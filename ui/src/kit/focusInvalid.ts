import { useCallback, useEffect, useRef, useState } from "react";

/**
 * After a refused submit, focus goes to the form's first invalid field (`aria-invalid="true"`)
 * once the errors are drawn. Answers the function a refused submit calls with its form.
 */
export function useFocusInvalid(): (form: EventTarget | null) => void {
  const target = useRef<Element | null>(null);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    if (asked === 0) return;
    target.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus();
  }, [asked]);
  return useCallback((form: EventTarget | null) => {
    target.current = form instanceof Element ? form : null;
    setAsked((n) => n + 1);
  }, []);
}
